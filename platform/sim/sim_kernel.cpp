/*
 * Answers tick and priority calls from scripted state: atomics hold the clock, the refusal switch
 * and the raise counter, and a mutex guards the call list.
 */
#include "platform/sim/sim_kernel.h"

namespace sonorix::sim {

uint32_t SimKernel::tickCount() {
    return manualTick_.load() ? tick_.load() : PortableKernel::tickCount();
}

bool SimKernel::setPriorityClass(int32_t priorityClass) {
    std::lock_guard<std::mutex> g(m_);
    // Recorded before the answer is chosen, so a refused request is listed too.
    priorityCalls_.push_back(priorityClass);
    return !refusePriority_.load();
}

bool SimKernel::raiseThreadAboveNormal() {
    threadRaises_.fetch_add(1);
    return true;
}

void SimKernel::setTick(uint32_t tick) {
    // The tick is stored before the switch, so a reader that sees manual mode also sees the new
    // tick.
    tick_.store(tick);
    manualTick_.store(true);
}

void SimKernel::advance(uint32_t ms) { tick_.fetch_add(ms); }

void SimKernel::useRealTick() { manualTick_.store(false); }

std::vector<int32_t> SimKernel::priorityCalls() {
    std::lock_guard<std::mutex> g(m_);
    return priorityCalls_;
}

int32_t SimKernel::lastPriorityClass() {
    std::lock_guard<std::mutex> g(m_);
    return priorityCalls_.empty() ? -1 : priorityCalls_.back();
}

void SimKernel::reset() {
    useRealTick();
    refusePriority_.store(false);
    threadRaises_.store(0);
    std::lock_guard<std::mutex> g(m_);
    priorityCalls_.clear();
}

}  // namespace sonorix::sim
