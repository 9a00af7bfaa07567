// Close through the device layer's bounded sequence, reopen, destruction.
#include <atomic>
#include <memory>

#include "platform/backend.h"
#include "playback/AudioPlay.h"

namespace sonorix {

using namespace platform;

namespace {

// Close-worker wait limits (ms). A player unprepares up to 90 blocks, a
// recorder 40: the player's unprepare gets longer. Once close has given up
// on an overrunning unprepare worker, the worker makes no further driver
// call on a handle that is about to be closed (and whose value the system
// may hand out again).
constexpr device::CloseLimits kCloseLimits{.resetMs = 800, .unprepareMs = 2000, .closeMs = 800, .stopLateUnprepare = true};
// How long close lets a write in progress notice the Closing state.
constexpr int kWriterGraceMs = 100;

// The player's own step: its queue empties once the blocks are unprepared.
struct PlayerCloseSteps final : device::CloseSteps {
    PlayCore& core;
    RateState& rate;
    PlayerCloseSteps(PlayCore& c, RateState& r) : core(c), rate(r) {}

    void afterUnprepare() override {
        device::step([&] {
            rate.backlogScore.store(0);
            core.queued.store(0);
        });
        device::step([&] {
            Kernel& k = kernel();
            k.sleep(0);
            k.sleep(1);
        });
    }
};

}  // namespace

AudioPlay::~AudioPlay() {
    try {
        close();
    } catch (...) {
    }
}

void AudioPlay::close() {
    // Created or Ready: nothing to stop. Closing: the closing thread sees
    // the request.
    if (!isActive(core_->state.load()) && !lifecycle_.closeAskedFor()) return;
    try {
        // Held by an open, a reopen or another close: its holder runs this
        // close as soon as it is done.
        lifecycle_.close(*this);
    } catch (...) {
    }
}

void AudioPlay::closeHeld(device::LifecycleGate&) { closeLocked(); }

void AudioPlay::closeLocked() {
    PlayCore& core = *core_;
    Kernel& k = kernel();
    if (!isActive(core.state.load())) return;
    core.state.set(Closing);  // sequentially consistent, see write()
    // A write in progress returns -121 at its next check; let it get there
    // before the workers touch the ring.
    for (int i = 0; i < kWriterGraceMs && writers_.load() != 0; ++i) k.sleep(1);
    device::DeviceClose dc(waveOut(), k, waveOut_.load(), kCloseLimits);
    PlayerCloseSteps steps(core, rate_);
    device::closeSequence(dc, device::blocksOf(rings_.currentShared(), kPlayBlocks), true, steps);
    core.state.set(Ready);
}

int32_t AudioPlay::reopen() {
    try {
        device::GateHold lk(lifecycle_, *this, device::kLifecycleWaitMs);
        if (!lk.owned()) return 0;
        closeLocked();
        return openLocked();
    } catch (...) {
        return 0;
    }
}

bool AudioPlay::reopenIfPlaying() {
    try {
        device::GateHold lk(lifecycle_, *this, device::kLifecycleWaitMs);
        if (!lk.owned()) return false;
        if (!isRunning(core_->state.load())) return false;
        closeLocked();
        openLocked();
    } catch (...) {
    }
    return true;
}

}  // namespace sonorix
