// The lifecycle gate of one recorder or player: its open and close (and a
// reopen as a whole) never overlap, each owning the ring and the device while
// it runs. A flag under a mutex rather than a timed mutex, so that every wait
// for it is bounded and a holder may release it from another thread's
// point of view (a close asked for meanwhile is run by the holder).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "support/thread_annotations.h"

namespace sonorix::device {

// How long a Java thread's open (or a player's close) waits for another open
// or close of the same device to end; a close takes a little over 3.1 s
// at most.
constexpr uint32_t kLifecycleWaitMs = 8000;

class SONORIX_CAPABILITY("lifecycle") LifecycleGate {
public:
    bool lockFor(uint32_t ms) SONORIX_TRY_ACQUIRE(true);
    bool tryLock() SONORIX_TRY_ACQUIRE(true);
    void unlock() SONORIX_RELEASE();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;  // under m_
};

// Holds the gate for a scope when it could be taken within the limit.
class GateHold {
public:
    GateHold(LifecycleGate& g, uint32_t ms) : g_(g), owned_(g.lockFor(ms)) {}
    ~GateHold() {
        if (owned_) g_.unlock();
    }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;
    bool owned() const { return owned_; }
    // Checked by the caller before it acts for the gate; the analysis cannot
    // follow a conditional hold through a scope.

private:
    LifecycleGate& g_;
    bool owned_;
};

}  // namespace sonorix::device
