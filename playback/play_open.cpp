// Player core, init and the open of its device.
#include <algorithm>
#include <cstring>

#include "device/devices.h"
#include "platform/backend.h"
#include "playback/player_core.h"
#include "support/codes.h"
#include "support/log.h"
#include "support/settings.h"

namespace sonorix::playback {

using namespace platform;

namespace {

// Close-worker wait limits (ms). A player unprepares up to 90 blocks, a
// recorder 40: the player's unprepare gets longer. Once close has given up
// on an overrunning unprepare worker, the worker makes no further driver
// call on a handle that is about to be closed (and whose value the system
// may hand out again). A close lets a write in progress notice the Closing
// state for up to 100 ms.
constexpr device::StreamConfig kConfig{
    .blocks = kPlayBlocks,
    .openMessage = WOM_OPEN,
    .closeMessage = WOM_CLOSE,
    .limits = {.resetMs = 800, .unprepareMs = 2000, .closeMs = 800, .stopLateUnprepare = true},
    .usersWaitMs = 100,
    .codes = {.notInitialised = codes::playOpen::kNotInitialised,
              .alreadyRunning = codes::playOpen::kAlreadyPlaying,
              .underWay = codes::playOpen::kOpenUnderWay,
              .internal = codes::playOpen::kInternal},
};

}  // namespace

PlayerCore::PlayerCore() : device::Stream(kConfig) { rate_.holdOffTick.store(kernel().tickCount()); }

platform::WaveStream& PlayerCore::wave() { return platform::waveOut(); }

int32_t PlayerCore::speedupState() const {
    if (rate_.speedingUp.load(std::memory_order_relaxed)) return 1;
    return rate_.rateSupport.load(std::memory_order_relaxed) == 0 ? -1 : 0;
}

int32_t PlayerCore::init(const char* name, int32_t nameLength, int32_t sampleRate, int32_t channels) {
    return Stream::init(
        name, nameLength, [&] { return sampleRate == sampleRate_.load() && channels == channels_.load(); },
        [&] {
            sampleRate_.store(sampleRate);
            channels_.store(channels);
            rate_.backlogScore.store(0);
            queued_.store(0);
            nextBlock_.store(0);
            return true;
        });
}

int32_t PlayerCore::openDevice(device::LifecycleGate& g, bool grace) {
    device::Link* link = nullptr;
    try {
        device::Ring& ring = ringForOpen(g, grace);
        ring.resetBlocks();
        rate_.backlogScore.store(0);
        queued_.store(0);
        rate_.holdOffTick.store(kernel().tickCount());

        char name[device::kNameBytes];
        copyName(name);
        int32_t id = device::chooseDevice(waveOut(), name);

        if (channels_.load() <= 0) channels_.store(1);
        const int32_t rate = sampleRate_.load();
        WaveFormat f{};
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.nChannels = uint16_t(channels_.load());
        f.wBitsPerSample = 16;
        f.nSamplesPerSec = uint32_t(rate);
        f.nBlockAlign = uint16_t(2u * f.nChannels);
        f.nAvgBytesPerSec = uint32_t(rate) * f.nBlockAlign;
        f.cbSize = 0;
        {
            platform::MutexLock lk(formatLock_);
            format_ = f;
        }

        WaveOut& wo = waveOut();
        link = lend(g);  // the device's hold on the ring
        auto instance = reinterpret_cast<uintptr_t>(link);
        WaveHandle h = nullptr;
        uint32_t r = MMSYSERR_ERROR;
        auto cb = &device::Stream::callback;
        if (id == -1 && g_settings.useCommunicationDevice.load())
            r = wo.open(&h, WAVE_MAPPER, f, cb, instance, CALLBACK_FUNCTION | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE);
        if (r != MMSYSERR_NOERROR)
            r = wo.open(&h, id == -1 ? WAVE_MAPPER : uint32_t(id), f, cb, instance, CALLBACK_FUNCTION);
        if (r != MMSYSERR_NOERROR) r = wo.open(&h, id == 0 ? 1u : 0u, f, cb, instance, CALLBACK_FUNCTION);

        if (r == MMSYSERR_NOERROR) {
            device::Link* mine = link;
            link = nullptr;  // the driver's now, until its close notification
            setHandle(h);
            rate_.holdOffTick.store(kernel().tickCount());
            if (!startRunning()) {
                abandonOpen(g, h, mine);  // a close began meanwhile
                return codes::playOpen::kInternal;
            }
            if (abandoned()) {
                shutdownHeld(g, true);  // destroyed during a reopen: nobody would close it
                return codes::playOpen::kInternal;
            }
            return codes::playOpen::kOk;
        }
        unlend(g, link);  // no device took it
        link = nullptr;
        setReady();
        logLine("failed to open playback");
        logLine(name);
        return codes::playOpen::kNoDevice;
    } catch (...) {
        if (link) unlend(g, link);
        setReady();
        return codes::playOpen::kInternal;
    }
}

PlayerFacts PlayerCore::facts() const {
    PlayerFacts f{Stream::facts(),
                  sampleRate_.load(),
                  channels_.load(),
                  nextBlock_.load(),
                  queued_.load(),
                  {},
                  rate_.backlogScore.load(),
                  rate_.rateSupport.load(),
                  rate_.holdOffTick.load()};
    platform::MutexLock lk(formatLock_);
    f.format = format_;
    return f;
}

}  // namespace sonorix::playback
