// Recorder construction, init, the data-ready event and the open of its device.
#include <algorithm>
#include <cstring>

#include "capture/rec_core.h"
#include "device/devices.h"
#include "platform/backend.h"
#include "support/codes.h"
#include "support/log.h"
#include "support/settings.h"

namespace sonorix::capture {

using namespace platform;

namespace {

// Close-worker wait limits (ms). A recorder unprepares at most 40 blocks, a
// player 90: the player's unprepare gets longer. A recorder's unprepare
// worker that overran goes on resetting and unpreparing: a device that
// refused the close hands its blocks back sooner, and the close hand-off
// then closes it. A close waits up to 250 ms for a callback on the ring.
constexpr device::StreamConfig kConfig{
    .blocks = kRingBlocks,
    .openMessage = WIM_OPEN,
    .closeMessage = WIM_CLOSE,
    .limits = {.resetMs = 800, .unprepareMs = 1500, .closeMs = 800, .stopLateUnprepare = false},
    .usersWaitMs = 250,
    .codes = {.notInitialised = codes::recOpen::kNotInitialised,
              .alreadyRunning = codes::recOpen::kAlreadyCapturing,
              .underWay = codes::recOpen::kOpenUnderWay,
              .internal = codes::recOpen::kInternal},
};

}  // namespace

EventOwner::~EventOwner() {
    if (handle) platform::kernel().closeEvent(handle);
}

RecorderCore::RecorderCore() : device::Stream(kConfig) {
    platform::MutexLock g(storeLock_);
    std::memset(store_, 0, sizeof store_);
}

platform::WaveStream& RecorderCore::wave() { return platform::waveIn(); }

int32_t RecorderCore::init(const char* name, int32_t nameLength, int32_t bufferSize, int32_t sampleRate) {
    return Stream::init(
        name, nameLength, [&] { return sampleRate == sampleRate_.load() && bufferSize == bufferSize_.load(); },
        [&] {
            // A block holds at most kWaveBlockBytes; larger would overrun it.
            if (bufferSize < 1 || bufferSize > kWaveBlockBytes || sampleRate <= 0) return false;
            blockCount_.store(kRingBlocks);
            sampleRate_.store(sampleRate);
            bufferSize_.store(bufferSize);
            curBlock_.store(0);
            platform::MutexLock g(storeLock_);
            emptyStore();
            return true;
        });
}

void RecorderCore::onAlreadyRunning() {
    platform::MutexLock g(storeLock_);
    emptyStore();
}

EventHandle RecorderCore::createNamedEvent(const char* name) {
    Kernel& k = platform::kernel();
    EventHandle e = k.createEvent(name, true, false);
    if (!e) e = k.createEvent("Global\\VLVoIP", true, false);
    if (!e) e = k.createEvent(nullptr, true, false);
    return e;
}

std::shared_ptr<EventOwner> RecorderCore::takeEvent() {
    platform::MutexLock g(storeLock_);
    return eventOwner_;
}

void RecorderCore::dropEvent() {
    std::shared_ptr<EventOwner> old;
    {
        platform::MutexLock g(storeLock_);
        old = std::move(eventOwner_);
    }
    dataReadyEvent_.store(nullptr);
    // old is closed here unless a reader or the callback still holds it;
    // then the last of them closes it.
}

int32_t RecorderCore::openDevice(device::LifecycleGate& g, bool grace) {
    WaveIn& wave = platform::waveIn();
    Kernel& k = platform::kernel();
    device::Link* link = nullptr;
    try {
        device::Ring& ring = ringForOpen(g, grace);
        resetRing(ring);
        char name[device::kNameBytes];
        copyName(name);
        int32_t id = device::chooseDevice(wave, name);

        int32_t rate = sampleRate_.load();
        // Unsigned, as the format holds it: a rate above 2^30 must not overflow.
        {
            platform::MutexLock lk(storeLock_);  // for facts(); only open writes it
            format_ = WaveFormat{WAVE_FORMAT_PCM, 1, uint32_t(rate), 2u * uint32_t(rate), 2, 16, 0};
        }

        EventHandle ev = createNamedEvent("VLVoIPAudioRead");
        if (ev) {
            k.resetEvent(ev);
            std::shared_ptr<EventOwner> owner;
            try {
                owner = std::make_shared<EventOwner>(ev);
            } catch (...) {
                k.closeEvent(ev);
                throw;
            }
            platform::MutexLock lk(storeLock_);
            eventOwner_ = std::move(owner);
        }
        dataReadyEvent_.store(ev);

        link = lend(g);  // the device's hold on the ring
        const uintptr_t instance = reinterpret_cast<uintptr_t>(link);
        WaveHandle h = nullptr;
        auto attempt = [&](uint32_t dev, uint32_t flags) {
            WaveHandle out = nullptr;
            uint32_t rc = wave.open(&out, dev, format_, &device::Stream::callback, instance, flags);
            if (rc == MMSYSERR_NOERROR) h = out;
            return rc;
        };
        bool triedComm = false;
        bool opened = false;
        uint32_t r = 0;
        if (id == -1 && g_settings.useCommunicationDevice.load()) {
            triedComm = true;
            opened = attempt(WAVE_MAPPER, CALLBACK_FUNCTION | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE) == 0;
        }
        const bool commFailed = triedComm && !opened;
        if (!opened) {
            r = attempt(id == -1 ? WAVE_MAPPER : uint32_t(id), CALLBACK_FUNCTION);
            opened = r == 0;
        }
        if (!opened) opened = attempt(id == 0 ? 1u : 0u, CALLBACK_FUNCTION) == 0;
        if (!opened) {
            logLine("failed to open recorder a");
            unlend(g, link);  // no device took it
            link = nullptr;
            dropEvent();
            setReady();
            return codes::withDeviceError(
                triedComm ? codes::recOpen::kOpenFailedAfterCommBase : codes::recOpen::kOpenFailedBase, r);
        }
        device::Link* mine = link;
        link = nullptr;  // the driver's now, until its close notification
        setHandle(h);

        blockCount_.store(0);
        for (int32_t i = 0; i < kRingBlocks; ++i) {
            if (queueBlock(ring, i)) {
                blockCount_.fetch_add(1);
                continue;
            }
            if (blockCount_.load() > 2) break;
            logLine("failed to open recorder b");
            abandonOpen(g, h, mine);  // releases the device, its blocks and the event
            return codes::recOpen::kTooFewBlocks;
        }

        // The driver fills blocks 0, 1, ... in order. Several may be done by
        // the time the first notification is handled (a backend that
        // notifies from a thread of its own), so the search starts at 0.
        curBlock_.store(0);
        uint32_t rs = wave.start(h);
        if (rs != MMSYSERR_NOERROR) {
            logLine("failed to open recorder c");
            logLine(name);
            abandonOpen(g, h, mine);
            return codes::withDeviceError(
                commFailed ? codes::recOpen::kStartFailedAfterCommBase : codes::recOpen::kStartFailedBase, rs);
        }
        if (!startRunning()) {
            abandonOpen(g, h, mine);  // a close began meanwhile
            return codes::recOpen::kInternal;
        }
        if (abandoned()) {
            // The recorder was destroyed during a reopen: nobody would close it.
            shutdownHeld(g, true);
            return codes::recOpen::kInternal;
        }
        return commFailed ? codes::recOpen::kOkWithoutCommDevice : codes::recOpen::kOk;
    } catch (...) {
        if (link) unlend(g, link);
        try {
            if (state() == DeviceState::Opening) shutdownHeld(g, false);
        } catch (...) {
        }
        setReady();
        return codes::recOpen::kInternal;
    }
}

}  // namespace sonorix::capture
