#include "device/lifecycle.h"

#include <chrono>

namespace sonorix::device {

bool LifecycleGate::lockFor(uint32_t ms) {
    std::unique_lock<std::mutex> lk(m_);
    if (!cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return !held_; })) return false;
    held_ = true;
    return true;
}

bool LifecycleGate::tryLock() {
    platform::MutexLock g(m_);
    if (held_) return false;
    held_ = true;
    return true;
}

void LifecycleGate::unlock() {
    {
        platform::MutexLock g(m_);
        held_ = false;
    }
    cv_.notify_one();
}

}  // namespace sonorix::device
