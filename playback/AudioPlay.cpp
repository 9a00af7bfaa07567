// Player record, init, device list and choice, open.
#include "playback/AudioPlay.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "capture/devices.h"
#include "native/jarray.h"
#include "native/settings.h"
#include "platform/backend.h"
#include "support/log.h"

namespace sonorix {

using namespace platform;

namespace {
// How long open waits for a concurrent close, and how long it lets the
// previous device deliver its close notification before it takes a fresh
// ring instead.
constexpr auto kLifecycleWait = std::chrono::milliseconds(8000);
constexpr int kRingGraceMs = 20;
}  // namespace

AudioPlay::AudioPlay(int32_t)
    : sampleRate_(8000), channels_(1), core_(std::make_shared<PlayCore>()), nextBlock_(0), writeBoosted_(false) {
    current_ = std::make_shared<PlayRing>(core_);  // its blocks start reset
    ring_.store(current_.get());
    deviceName_[0] = '\0';
    std::memset(writeBuf_, 0, sizeof writeBuf_);
    rate_.holdOffTick.store(kernel().tickCount());
}

int32_t AudioPlay::currentState() const { return core_->state.load(std::memory_order_acquire); }

int32_t AudioPlay::queueLength() const { return core_->queued.load(std::memory_order_acquire); }

int32_t AudioPlay::speedupState() const {
    if (rate_.speedingUp.load(std::memory_order_relaxed)) return 1;
    return rate_.rateSupport.load(std::memory_order_relaxed) == 0 ? -1 : 0;
}

// ---- init ------------------------------------------------------------------

int32_t AudioPlay::init(JNIEnv* env, jbyteArray deviceName, int32_t nameLength, int32_t sampleRate,
                        int32_t channels) {
    if (env == nullptr) return 0;
    try {
        if (nameLength > 0 && deviceName != nullptr) {
            int32_t n = std::min(nameLength, kNameMax);
            char name[kNameBytes];
            // An array shorter than the name Java says it holds is a bad
            // call: the method's failure value, and nothing changes.
            if (!jarray::getBytes(env, deviceName, n, name)) return -51;
            return init(name, n, sampleRate, channels);
        }
        return init(nullptr, 0, sampleRate, channels);
    } catch (...) {
        return 0;
    }
}

int32_t AudioPlay::init(const char* deviceName, int32_t nameLength, int32_t sampleRate, int32_t channels) {
    if (nameLength > 0 && deviceName != nullptr) {
        int32_t n = std::min(nameLength, kNameMax);
        std::memcpy(deviceName_, deviceName, size_t(n));
        deviceName_[n] = '\0';
    } else {
        deviceName_[0] = '\0';
    }
    if (core_->state.load() >= Closing) return sampleRate == sampleRate_ && channels == channels_ ? 1 : 0;
    sampleRate_ = sampleRate;
    channels_ = channels;
    rate_.backlogScore.store(0);
    core_->queued.store(0);
    nextBlock_ = 0;
    core_->state.store(Ready);
    return 1;
}

// ---- device list and choice --------------------------------------------------

int32_t AudioPlay::listDevices(JNIEnv* env, jbyteArray buffer, int32_t bufferLength) {
    if (env == nullptr) return 0;
    try {
        // A null or too-short array gets GAudioPlayDevList's failure value.
        return sonorix::listDevices(waveOut(), env, buffer, bufferLength, -52);
    } catch (...) {
        return 0;
    }
}

int32_t AudioPlay::chooseDevice(const char* deviceName) { return sonorix::chooseDevice(waveOut(), deviceName); }

// ---- open ------------------------------------------------------------------

bool AudioPlay::Lifecycle::lockFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lk(m_);
    if (!cv_.wait_for(lk, limit, [this] { return !held_; })) return false;
    held_ = true;
    return true;
}

bool AudioPlay::Lifecycle::tryLock() {
    std::lock_guard<std::mutex> g(m_);
    if (held_) return false;
    held_ = true;
    return true;
}

void AudioPlay::Lifecycle::unlock() {
    {
        std::lock_guard<std::mutex> g(m_);
        held_ = false;
    }
    cv_.notify_one();
}

int32_t AudioPlay::open() {
    auto early = [](int32_t s) -> int32_t {
        if (s == Created) return -777;
        if (s == Playing) return 777;
        if (s == Opening) return -776;
        return 0;
    };
    if (int32_t r = early(core_->state.load())) return r;
    // Only a close (bounded) or an open stuck in the driver holds it.
    LifecycleGuard lk(*this, kLifecycleWait);
    if (!lk.owned) return -776;
    // A close asked for before this open comes first.
    if (closeRequested_.exchange(false)) closeLocked();
    if (int32_t r = early(core_->state.load())) return r;
    return openLocked();
}

// The ring for the next device: the current one unless a device (or an
// abandoned worker) still holds it, then a fresh one. Retired rings that
// nobody holds any more are dropped here.
PlayRing* AudioPlay::ringForOpen() {
    PlayRing* cur = current_.get();
    for (int i = 0; i < kRingGraceMs && cur->holders.load(std::memory_order_acquire) != 0; ++i) kernel().sleep(1);
    if (cur->holders.load(std::memory_order_acquire) == 0) return cur;
    auto fresh = std::make_shared<PlayRing>(core_);
    cur->live.store(false, std::memory_order_release);
    std::erase_if(retired_, [](const std::shared_ptr<PlayRing>& r) {
        return r->holders.load(std::memory_order_acquire) == 0;
    });
    retired_.push_back(std::move(current_));
    current_ = std::move(fresh);
    ring_.store(current_.get(), std::memory_order_release);
    return current_.get();
}

int32_t AudioPlay::openLocked() {
    PlayCore& core = *core_;
    try {
        PlayRing* ring = ringForOpen();
        core.state.store(Opening);
        ring->resetBlocks();
        rate_.backlogScore.store(0);
        core.queued.store(0);
        rate_.holdOffTick.store(kernel().tickCount());

        int32_t id = chooseDevice(deviceName_);

        if (channels_ <= 0) channels_ = 1;
        format_.wFormatTag = WAVE_FORMAT_PCM;
        format_.nChannels = uint16_t(channels_);
        format_.wBitsPerSample = 16;
        format_.nSamplesPerSec = uint32_t(sampleRate_);
        format_.nBlockAlign = uint16_t(2u * format_.nChannels);
        format_.nAvgBytesPerSec = uint32_t(sampleRate_) * format_.nBlockAlign;
        format_.cbSize = 0;

        WaveOut& wo = waveOut();
        auto instance = reinterpret_cast<uintptr_t>(ring);
        WaveHandle h = nullptr;
        uint32_t r = MMSYSERR_ERROR;
        if (id == -1 && g_settings.useCommunicationDevice.load())
            r = wo.open(&h, WAVE_MAPPER, format_, playbackCallback, instance,
                        CALLBACK_FUNCTION | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE);
        if (r != MMSYSERR_NOERROR)
            r = wo.open(&h, id == -1 ? WAVE_MAPPER : uint32_t(id), format_, playbackCallback, instance,
                        CALLBACK_FUNCTION);
        if (r != MMSYSERR_NOERROR)
            r = wo.open(&h, id == 0 ? 1u : 0u, format_, playbackCallback, instance, CALLBACK_FUNCTION);

        if (r == MMSYSERR_NOERROR) {
            // The device holds the ring until its WOM_CLOSE.
            ring->holders.fetch_add(1, std::memory_order_acq_rel);
            ring->deviceRef = current_;
            ring->live.store(true, std::memory_order_release);
            waveOut_.store(h);
            rate_.holdOffTick.store(kernel().tickCount());
            core.state.store(Playing);
            return 1;
        }
        core.state.store(Ready);
        logLine("failed to open playback");
        logLine(deviceName_);
        return 0;
    } catch (...) {
        core.state.store(Ready);
        return -615;
    }
}

}  // namespace sonorix
