// The device side of one player: a device::Stream (state, gate, rings, the
// callback instance, the bounded close; see device/stream.h for who holds
// what) with playback's policy and its own parts: the write path, the queue
// counter the driver's done notifications count down and the rate control.
#pragma once

#include <atomic>
#include <cstdint>

#include "device/stream.h"
#include "platform/thread_safety.h"
#include "platform/wave.h"
#include "playback/rate_control.h"

namespace sonorix::playback {

constexpr int32_t kPlayBlocks = 90;
constexpr int32_t kMaxPlayBytes = 3999;

// What tests see of a player besides its stream's facts.
struct PlayerFacts {
    device::StreamFacts stream;
    int32_t sampleRate, channels, nextBlock, queued;
    platform::WaveFormat format;
    // The rate control's state (playback/rate_control.h).
    int32_t backlogScore, rateSupport;
    uint32_t holdOffTick;
};

class PlayerCore final : public device::Stream {
public:
    PlayerCore();
    ~PlayerCore() override = default;

    int32_t init(const char* name, int32_t nameLength, int32_t sampleRate, int32_t channels);
    int32_t write(const void* data, int32_t length);
    // close, then open, waiting (bounded) for another open or close; the
    // result of open, 0 when the lifecycle could not be had.
    int32_t reopen();
    int32_t speedupState() const;
    int32_t queueLength() const { return queued_.load(std::memory_order_acquire); }

    PlayerFacts facts() const;

private:
    // ---- playback's policy for its stream ----
    platform::WaveStream& wave() override;
    int32_t openDevice(device::LifecycleGate& g, bool grace) override SONORIX_REQUIRES(g);
    void notify(uint32_t msg, const device::Link& l, uintptr_t p1) override;
    // The queue empties once the blocks are unprepared.
    void afterUnprepare() override;

    int32_t claimBlock(bool checkFlags);
    void adjustRate();
    int32_t writeSteps(const void* data, int32_t length, bool& reopenNeeded);
    bool playing() const { return isRunning(state()); }
    // Decrement that leaves 0 at 0.
    void countDone() noexcept;
    static uint32_t setDeviceRate(void* self, uint32_t rate);

    // Changed by init under the lifecycle gate; read by init without it.
    std::atomic<int32_t> sampleRate_{8000};
    std::atomic<int32_t> channels_{1};
    mutable platform::Mutex formatLock_;  // for facts(); only open writes it
    platform::WaveFormat format_ SONORIX_GUARDED_BY(formatLock_){};
    std::atomic<int32_t> queued_{0};
    RateState rate_;
    // The writing thread's, and init's and open's under the gate.
    std::atomic<int32_t> nextBlock_{0};
};

}  // namespace sonorix::playback
