// Simulated kernel: real events, threads and sleeps, with a tick clock that
// tests can set and priority calls that are recorded (and can be refused).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/portable/portable_kernel.h"

namespace sonorix::sim {

class SimKernel : public platform::PortableKernel {
public:
    uint32_t tickCount() override;
    bool setPriorityClass(int32_t priorityClass) override;
    bool raiseThreadAboveNormal() override;

    // Fixes the tick at `tick` until useRealTick(); advance() moves it.
    void setTick(uint32_t tick);
    void advance(uint32_t ms);
    void useRealTick();

    void refusePriority(bool refuse) { refusePriority_ = refuse; }
    std::vector<int32_t> priorityCalls();
    int32_t lastPriorityClass();  // -1 when none was set
    int threadRaises() const { return threadRaises_.load(); }

    void reset();

private:
    std::atomic<bool> manualTick_{false};
    std::atomic<uint32_t> tick_{0};
    std::atomic<bool> refusePriority_{false};
    std::atomic<int> threadRaises_{0};
    std::mutex m_;
    std::vector<int32_t> priorityCalls_;
};

}  // namespace sonorix::sim
