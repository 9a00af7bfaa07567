// What a player shares with the driver and with its close workers. Both may
// outlive the player (a worker abandoned after its time-out, a driver whose
// reset or close never returned), so this state is reference-counted and
// never touches the AudioPlay record itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "device/ring.h"
#include "device/state.h"
#include "platform/wave.h"

namespace sonorix {

constexpr int kPlayBlocks = 90;
constexpr int32_t kMaxPlayBytes = 3999;

// Lives as long as the player or any ring of it.
struct PlayCore {
    StateCell state;
    std::atomic<int32_t> queued{0};
    std::atomic<bool> openBoosted{false};
    std::atomic<bool> doneBoosted{false};

    // Decrement that leaves 0 at 0.
    void countDone() noexcept {
        int32_t v = queued.load(std::memory_order_relaxed);
        while (v > 0 && !queued.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel)) {
        }
    }
};

// One ring of 90 blocks, lent to one device at a time. The callback instance
// of a device is its ring.
// A callback holds its ring (and so the core) for its whole run: on winmm
// the WOM_CLOSE that drops the device's reference comes on the closing
// thread, while a WOM_DONE may still run on the driver's.
struct PlayRing : device::BlockRing<kPlayBlocks>, std::enable_shared_from_this<PlayRing> {
    explicit PlayRing(std::shared_ptr<PlayCore> c) : core(std::move(c)) {}

    const std::shared_ptr<PlayCore> core;
    // False once the player has moved on to another ring: late notifications
    // of the device that still held this one are ignored.
    std::atomic<bool> live{true};
    // The open device's own reference, dropped at its WOM_CLOSE; a device
    // that never closes keeps the ring (and its blocks) for good. The device
    // counts among the holders until then.
    std::shared_ptr<PlayRing> deviceRef;
};


}  // namespace sonorix
