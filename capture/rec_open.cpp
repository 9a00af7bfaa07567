// Recorder construction, init, the data-ready event and open.
#include <algorithm>
#include <cstring>

#include "device/devices.h"
#include "capture/rec_core.h"
#include "support/settings.h"
#include "platform/backend.h"
#include "support/log.h"
#include "support/codes.h"

namespace sonorix::capture {

using namespace platform;

EventOwner::~EventOwner() {
    if (handle) platform::kernel().closeEvent(handle);
}

RecorderCore::RecorderCore() : rings_(std::make_shared<CaptureRing>()) {
    std::memset(store, 0, sizeof store);
}

void RecorderCore::abandon() { abandoned.store(true); }

int32_t RecorderCore::init(const char* name, int32_t nameLength, int32_t bufferSize_, int32_t sampleRate_) {
    // The name is always taken, whatever the state.
    int32_t n = (name != nullptr && nameLength > 0) ? std::min(nameLength, kNameMax) : 0;
    {
        platform::MutexLock g(storeLock);
        if (n > 0) std::memcpy(deviceName, name, size_t(n));
        deviceName[n] = '\0';
    }
    auto formatMatches = [&] { return (sampleRate_ == sampleRate.load() && bufferSize_ == bufferSize.load()) ? 1 : 0; };
    if (hasDevice(state.load())) return formatMatches();
    // Decided under the lifecycle, so that no open or close runs meanwhile;
    // one under way (Java's, or a reopen on the driver thread) is not waited
    // for: it leaves the format as it is, and only the name changed.
    if (!lifecycle.tryLock()) return formatMatches();
    int32_t r = 0;
    try {
        // A running recorder is not reconfigured; the answer says whether its
        // format already matches.
        if (hasDevice(state.load())) {
            r = formatMatches();
        } else if (bufferSize_ >= 1 && bufferSize_ <= kWaveBlockBytes && sampleRate_ > 0) {
            // (A block holds at most kWaveBlockBytes; larger would overrun it.)
            blockCount.store(kRingBlocks);
            sampleRate.store(sampleRate_);
            bufferSize.store(bufferSize_);
            curBlock = 0;
            {
                platform::MutexLock g(storeLock);
                storeLen.store(0);
            }
            state.set(Ready);  // from Created or Ready: no open runs meanwhile
            r = 1;
        }
    } catch (...) {
    }
    lifecycle.leave(*this);
    return r;
}

EventHandle RecorderCore::createNamedEvent(const char* name) {
    Kernel& k = platform::kernel();
    EventHandle e = k.createEvent(name, true, false);
    if (!e) e = k.createEvent("Global\\VLVoIP", true, false);
    if (!e) e = k.createEvent(nullptr, true, false);
    return e;
}

std::shared_ptr<EventOwner> RecorderCore::takeEvent() {
    platform::MutexLock g(storeLock);
    return eventOwner;
}

void RecorderCore::dropEvent() {
    std::shared_ptr<EventOwner> old;
    {
        platform::MutexLock g(storeLock);
        old = std::move(eventOwner);
    }
    dataReadyEvent.store(nullptr);
    // old is closed here unless a reader or the callback still holds it;
    // then the last of them closes it.
}

int32_t RecorderCore::open() {
    try {
        DeviceState s = state.load();
        if (s == Created) return codes::recOpen::kNotInitialised;
        if (s == Opening) return codes::recOpen::kOpenUnderWay;
        if (!lifecycle.lockFor(kLifecycleWait)) return codes::recOpen::kOpenUnderWay;
        int32_t r = codes::recOpen::kInternal;
        try {
            // A close asked for before this open comes first.
            lifecycle.runCloseAskedFor(*this);
            r = openLocked(true);
        } catch (...) {
        }
        lifecycle.leave(*this);
        return r;
    } catch (...) {
        return codes::recOpen::kInternal;
    }
}

int32_t RecorderCore::openLocked(bool grace) {
    try {
        DeviceState s = state.load();
        for (;;) {
            if (s == Created) return codes::recOpen::kNotInitialised;
            if (s == Capturing) {
                platform::MutexLock g(storeLock);
                storeLen.store(0);
                return codes::recOpen::kAlreadyCapturing;
            }
            if (s == Opening) return codes::recOpen::kOpenUnderWay;
            if (state.move(s, Opening)) break;  // from Ready, or Closing
        }
        if (abandoned.load()) {
            state.set(Ready);
            return codes::recOpen::kInternal;
        }
        return openDevice(grace);
    } catch (...) {
        state.set(Ready);
        return codes::recOpen::kInternal;
    }
}

int32_t RecorderCore::openDevice(bool grace) {
    WaveIn& wave = platform::waveIn();
    Kernel& k = platform::kernel();
    DriverLink* link = nullptr;
    try {
        CaptureRing& ring = ringForOpen(grace);
        resetRing(ring);
        char name[kNameBytes];
        {
            platform::MutexLock g(storeLock);
            std::memcpy(name, deviceName, sizeof name);
        }
        name[kNameBytes - 1] = '\0';
        int32_t id = device::chooseDevice(wave, name);

        int32_t rate = sampleRate.load();
        // Unsigned, as the format holds it: a rate above 2^30 must not overflow.
        format = WaveFormat{WAVE_FORMAT_PCM, 1, uint32_t(rate), 2u * uint32_t(rate), 2, 16, 0};
        // storeLock lives as long as the core: there is nothing to set up.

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
            platform::MutexLock g(storeLock);
            eventOwner = std::move(owner);
        }
        dataReadyEvent.store(ev);

        link = new DriverLink(shared_from_this(), rings_.currentShared());  // the device holds the ring
        currentLink.store(link);

        const uintptr_t instance = reinterpret_cast<uintptr_t>(link);
        WaveHandle h = nullptr;
        auto attempt = [&](uint32_t dev, uint32_t flags) {
            WaveHandle out = nullptr;
            uint32_t rc = wave.open(&out, dev, format, &RecorderCore::captureCallback, instance, flags);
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
            currentLink.store(nullptr);
            delete link;  // no device took it
            link = nullptr;
            dropEvent();
            state.set(Ready);
            return codes::withDeviceError(triedComm ? codes::recOpen::kOpenFailedAfterCommBase : codes::recOpen::kOpenFailedBase, r);
        }
        DriverLink* mine = link;
        link = nullptr;  // the driver's now, until its WIM_CLOSE
        waveIn.store(h);

        blockCount.store(0);
        for (int32_t i = 0; i < kRingBlocks; ++i) {
            if (queueBlock(ring, i)) {
                blockCount.fetch_add(1);
                continue;
            }
            if (blockCount.load() > 2) break;
            logLine("failed to open recorder b");
            giveUpOpen(h, mine);  // releases the device, its blocks and the event
            return codes::recOpen::kTooFewBlocks;
        }

        // The driver fills blocks 0, 1, ... in order. Several may be done by
        // the time the first notification is handled (a backend that
        // notifies from a thread of its own), so the search starts at 0.
        curBlock = 0;
        uint32_t rs = wave.start(h);
        if (rs != MMSYSERR_NOERROR) {
            logLine("failed to open recorder c");
            logLine(name);
            giveUpOpen(h, mine);
            return codes::withDeviceError(commFailed ? codes::recOpen::kStartFailedAfterCommBase : codes::recOpen::kStartFailedBase, rs);
        }
        DeviceState expected = Opening;
        if (!state.move(expected, Capturing)) {
            giveUpOpen(h, mine);  // a close began meanwhile
            return codes::recOpen::kInternal;
        }
        if (abandoned.load()) {
            // The recorder was destroyed during a reopen: nobody would close it.
            shutdownLocked(true);
            return codes::recOpen::kInternal;
        }
        return commFailed ? codes::recOpen::kOkWithoutCommDevice : codes::recOpen::kOk;
    } catch (...) {
        if (link) {
            currentLink.store(nullptr);
            delete link;
        }
        try {
            if (state.load() == Opening) shutdownLocked(false);
        } catch (...) {
        }
        state.set(Ready);
        return codes::recOpen::kInternal;
    }
}

}  // namespace sonorix::capture
