// The bounded close of a wave device, shared by recorders and players.
//
// A close runs three short-lived workers, each on its own thread and each
// waited for with a limit: `reset` (stop the device, blocks come back done),
// `unprepare` (unprepare every done block, resetting again while the driver
// still holds one) and `close`. A worker that overruns its limit is
// abandoned: it finishes by itself, holding what it works on (the ring's
// blocks, the hand-off), so nothing it touches is freed under it.
//
// The hand-off: a close the driver refuses because it still holds blocks
// (its reset overran and is still under way) is made by the reset worker
// once that reset has returned, rather than leave the device open for good.
// The handle stays valid until a close succeeds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "device/ring.h"
#include "platform/kernel.h"
#include "platform/wave.h"

namespace sonorix::device {

struct CloseLimits {
    uint32_t resetMs;
    uint32_t unprepareMs;
    uint32_t closeMs;
    // Whether an unprepare worker that overran its limit stops making driver
    // calls once the close has given up on it (the handle is about to be
    // closed, and the system may hand its value out again).
    bool stopLateUnprepare;
};

struct CloseHandoff;

// The first `count` blocks of a ring, with a hold on it for a worker's run.
struct RingBlocks {
    RingHold hold;
    WaveBlock* blocks = nullptr;
    int32_t count = 0;
};
inline RingBlocks blocksOf(std::shared_ptr<Ring> ring, int32_t count) noexcept {
    if (!ring) return {};
    WaveBlock* b = ring->blocks.get();
    if (count > ring->count) count = ring->count;
    return {RingHold(std::move(ring)), b, count < 0 ? 0 : count};
}

// One close of one device handle: the three workers and what they share.
class DeviceClose {
public:
    DeviceClose(platform::WaveStream& wave, platform::Kernel& kernel, platform::WaveHandle h,
                const CloseLimits& limits) noexcept;

    void reset() noexcept;
    // Unprepares the done ones among the blocks.
    void unprepare(RingBlocks blocks) noexcept;
    void close() noexcept;
    // The close worker saw the device closed (or there was none): the driver
    // then holds none of the ring's blocks.
    bool closed() const noexcept;

private:
    platform::WaveStream& wave_;
    platform::Kernel& kernel_;
    platform::WaveHandle h_;
    CloseLimits limits_;
    std::shared_ptr<CloseHandoff> handoff_;  // null when it could not be made
};

// What a recorder or player does between the workers of its close.
class CloseSteps {
public:
    virtual void beforeReset() {}
    virtual void afterReset() {}
    virtual void afterUnprepare() {}
    virtual void afterClose(bool /*closed*/) {}

protected:
    ~CloseSteps() = default;
};

// The close sequence: reset, the priority drop (when lowerPriority),
// unprepare, close, each step guarded on its own, with the feature's steps
// in between. The caller has moved the state to Closing and holds the
// lifecycle gate.
void closeSequence(DeviceClose& c, RingBlocks blocks, bool lowerPriority, CloseSteps& steps) noexcept;

// Runs f; an exception from it counts as the step skipped.
template <class F>
void step(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

// After a recorder or player stopped counting as active: back to the normal
// priority class when the library had asked for the high one and nothing
// else is opening or open.
void lowerPriorityIfIdle() noexcept;

// The higher layer answers "is any recorder or player opening or open?" (it
// owns the tables of them). Until one is installed the answer is no.
using ActivityQuery = bool (*)();
void setActivityQuery(ActivityQuery q) noexcept;
bool anyDeviceActive();

}  // namespace sonorix::device
