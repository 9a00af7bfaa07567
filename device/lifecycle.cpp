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

void LifecycleGate::close(Closer& c) {
    closeRequested_.store(true);
    if (!tryLock()) return;  // the thread opening or closing runs it when done
    runAskedClose(c);
    leave(c);
}

void LifecycleGate::leave(Closer& c) {
    for (;;) {
        unlock();
        if (!closeRequested_.load()) return;
        if (!tryLock()) return;  // its new holder sees the request
        runAskedClose(c);
    }
}

void LifecycleGate::runCloseAskedFor(Closer& c) {
    if (!closeRequested_.load()) return;
    runAskedClose(c);
}

// The request comes down only after the close: an open that saw it up waits.
void LifecycleGate::runAskedClose(Closer& c) {
    try {
        c.closeHeld(*this);
    } catch (...) {
    }
    closeRequested_.store(false);
}

void LifecycleGate::unlock() {
    {
        platform::MutexLock g(m_);
        held_ = false;
    }
    cv_.notify_one();
}

}  // namespace sonorix::device
