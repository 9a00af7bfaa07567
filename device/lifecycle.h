// The lifecycle gate of one recorder or player: its open and close (and a
// reopen as a whole) never overlap, each owning the ring and the device while
// it runs. A flag under a mutex rather than a timed mutex, so that every wait
// for it is bounded and a holder may release it from another thread's
// point of view (a close asked for meanwhile is run by the holder).
#pragma once

#include <condition_variable>
#include <cstdint>

#include "platform/thread_safety.h"

namespace sonorix::device {

// How long a Java thread's open (or a player's close) waits for another open
// or close of the same device to end; a close takes a little over 3.1 s
// at most.
constexpr uint32_t kLifecycleWaitMs = 8000;

class SONORIX_CAPABILITY("lifecycle") LifecycleGate {
public:
    bool lockFor(uint32_t ms) SONORIX_TRY_ACQUIRE(true) SONORIX_NO_THREAD_SAFETY_ANALYSIS;
    bool tryLock() SONORIX_TRY_ACQUIRE(true) SONORIX_NO_THREAD_SAFETY_ANALYSIS;
    void unlock() SONORIX_RELEASE() SONORIX_NO_THREAD_SAFETY_ANALYSIS;

private:
    // The gate's own state; its operations are the capability's, outside
    // the analysis.
    platform::Mutex m_;
    std::condition_variable cv_;
    bool held_ = false;  // under m_
};

// Holds the gate for a scope when it could be taken within the limit. The
// holder checks owned() before it acts for the gate and leaves at once when
// it is not: the analysis takes the gate as held for the whole scope.
class SONORIX_SCOPED_CAPABILITY GateHold {
public:
    GateHold(LifecycleGate& g, uint32_t ms) SONORIX_ACQUIRE(g) SONORIX_NO_THREAD_SAFETY_ANALYSIS
        : g_(g), owned_(g.lockFor(ms)) {}
    ~GateHold() SONORIX_RELEASE() SONORIX_NO_THREAD_SAFETY_ANALYSIS {
        if (owned_) g_.unlock();
    }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;
    bool owned() const { return owned_; }

private:
    LifecycleGate& g_;
    bool owned_;
};

}  // namespace sonorix::device
