// Jitter-driven playback speed-up: watches the queue at every write and runs
// the device at 1.0625x while the queue has stayed long for long enough.
// Free of any device so that it can be driven directly.
#pragma once

#include <atomic>
#include <cstdint>

namespace sonorix::playback {

// Owned by the writing thread. Atomic so that GAudioPlayGetSpeedup may read
// it from any thread and close may clear the score while a write runs.
struct RateState {
    std::atomic<int32_t> backlogScore{0};
    std::atomic<uint32_t> holdOffTick{0};  // 0: no hold-off
    std::atomic<bool> speedingUp{false};
    std::atomic<int32_t> rateSupport{-1};  // -1 unknown, 0 refused, 1 accepted
};

// 0.4, 0.6, 0.85, 1.0, 1.3, 1.8, 5.0, 12.0 for jitterSize 0..7; 1.0 otherwise.
float jitterFactor(int32_t jitterSize);

// Sets the device's playback rate (16.16); 0 when the device now plays at it.
using SetRateFn = uint32_t (*)(void* context, uint32_t rate);

// One step of the rate control. q is the queue before the block being
// written; the tick comes from platform::kernel().tickCount() at each use.
void adjustRate(RateState& s, int32_t q, int32_t jitterSize, int32_t speedUp, SetRateFn setRate,
                void* context);

}  // namespace sonorix::playback
