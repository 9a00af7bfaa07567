// Player record, init, device list and choice, open.
#include "playback/AudioPlay.h"

#include <algorithm>
#include <cstring>

#include "platform/backend.h"
#include "support/log.h"
#include "support/settings.h"
#include "support/codes.h"

namespace sonorix {

using namespace platform;

AudioPlay::AudioPlay(int32_t)
    : sampleRate_(8000),
      channels_(1),
      core_(std::make_shared<PlayCore>()),
      rings_(std::make_shared<PlayRing>(core_)),  // its blocks start reset
      nextBlock_(0),
      writeBoosted_(false) {
    {
        platform::MutexLock g(nameLock_);
        deviceName_[0] = '\0';
    }
    rate_.holdOffTick.store(kernel().tickCount());
}

DeviceState AudioPlay::currentState() const { return core_->state.load(std::memory_order_acquire); }

int32_t AudioPlay::queueLength() const { return core_->queued.load(std::memory_order_acquire); }

int32_t AudioPlay::speedupState() const {
    if (rate_.speedingUp.load(std::memory_order_relaxed)) return 1;
    return rate_.rateSupport.load(std::memory_order_relaxed) == 0 ? -1 : 0;
}

// ---- init ------------------------------------------------------------------

int32_t AudioPlay::init(const char* deviceName, int32_t nameLength, int32_t sampleRate, int32_t channels) {
    {
        platform::MutexLock g(nameLock_);
        int32_t n = (nameLength > 0 && deviceName != nullptr) ? std::min(nameLength, kNameMax) : 0;
        if (n > 0) std::memcpy(deviceName_, deviceName, size_t(n));
        deviceName_[n] = '\0';
    }
    auto formatMatches = [&] { return sampleRate == sampleRate_.load() && channels == channels_.load() ? 1 : 0; };
    if (hasDevice(core_->state.load())) return formatMatches();
    // Decided under the lifecycle, so that no open or close runs meanwhile;
    // one under way is not waited for: it leaves the format as it is.
    if (!lifecycle_.tryLock()) return formatMatches();
    int32_t r = 0;
    try {
        if (hasDevice(core_->state.load())) {
            r = formatMatches();
        } else {
            sampleRate_.store(sampleRate);
            channels_.store(channels);
            rate_.backlogScore.store(0);
            core_->queued.store(0);
            nextBlock_ = 0;
            core_->state.set(Ready);  // from Created or Ready
            r = 1;
        }
    } catch (...) {
    }
    lifecycle_.leave(*this);
    return r;
}

std::string AudioPlay::deviceName() const {
    platform::MutexLock g(nameLock_);
    return deviceName_;
}

// ---- device list and choice --------------------------------------------------

void AudioPlay::listDevices(int32_t bufferLength, device::DeviceList& out) {
    device::listDevices(waveOut(), bufferLength, out);
}

int32_t AudioPlay::chooseDevice(const char* deviceName) { return device::chooseDevice(waveOut(), deviceName); }

// ---- open ------------------------------------------------------------------

int32_t AudioPlay::open() {
    auto early = [](DeviceState s) -> int32_t {
        if (s == Created) return codes::playOpen::kNotInitialised;
        if (s == Playing) return codes::playOpen::kAlreadyPlaying;
        if (s == Opening) return codes::playOpen::kOpenUnderWay;
        return 0;  // go on
    };
    if (int32_t r = early(core_->state.load())) return r;
    // Only a close (bounded) or an open stuck in the driver holds it.
    device::GateHold lk(lifecycle_, *this, device::kLifecycleWaitMs);
    if (!lk.owned()) return codes::playOpen::kOpenUnderWay;
    // A close asked for before this open comes first.
    lifecycle_.runCloseAskedFor(*this);
    if (int32_t r = early(core_->state.load())) return r;
    return openLocked();
}

// The ring for the next device: the current one unless a device (or an
// abandoned worker) still holds it, then a fresh one; late notifications of
// the device that still holds the old one are ignored from then on.
PlayRing* AudioPlay::ringForOpen() {
    return &rings_.forOpen(
        kernel(), true, [this] { return std::make_shared<PlayRing>(core_); },
        [](PlayRing& old) { old.live.store(false, std::memory_order_release); });
}

int32_t AudioPlay::openLocked() {
    PlayCore& core = *core_;
    try {
        PlayRing* ring = ringForOpen();
        core.state.set(Opening);
        ring->resetBlocks();
        rate_.backlogScore.store(0);
        core.queued.store(0);
        rate_.holdOffTick.store(kernel().tickCount());

        char name[kNameBytes];
        {
            platform::MutexLock g(nameLock_);
            std::memcpy(name, deviceName_, sizeof name);
        }
        name[kNameBytes - 1] = '\0';
        int32_t id = chooseDevice(name);

        if (channels_.load() <= 0) channels_.store(1);
        const int32_t rate = sampleRate_.load();
        format_.wFormatTag = WAVE_FORMAT_PCM;
        format_.nChannels = uint16_t(channels_.load());
        format_.wBitsPerSample = 16;
        format_.nSamplesPerSec = uint32_t(rate);
        format_.nBlockAlign = uint16_t(2u * format_.nChannels);
        format_.nAvgBytesPerSec = uint32_t(rate) * format_.nBlockAlign;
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
            ring->deviceRef = rings_.currentShared();
            ring->live.store(true, std::memory_order_release);
            waveOut_.store(h);
            rate_.holdOffTick.store(kernel().tickCount());
            core.state.set(Playing);
            return codes::playOpen::kOk;
        }
        core.state.set(Ready);
        logLine("failed to open playback");
        logLine(name);
        return codes::playOpen::kNoDevice;
    } catch (...) {
        core.state.set(Ready);
        return codes::playOpen::kInternal;
    }
}

}  // namespace sonorix
