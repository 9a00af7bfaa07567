// The lifecycle gate of one recorder or player: its open and close (and a
// reopen as a whole) never overlap, each owning the ring and the device while
// it runs. A flag under a mutex rather than a timed mutex, so that every wait
// for it is bounded. A close never waits for the gate: when another thread
// holds it, the close is asked for, and the holder runs it as it leaves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>

#include "platform/thread_safety.h"

namespace sonorix::device {

// How long a Java thread's open (or a player's reopen) waits for another
// open or close of the same device to end. A close takes at most its three
// worker limits plus a short wait before them: a little over 3.6 s for a
// player (0.1 s for a writer, 0.8 + 2.0 + 0.8 s), 3.35 s for a recorder
// (0.25 s for a callback on the ring, 0.8 + 1.5 + 0.8 s).
constexpr uint32_t kLifecycleWaitMs = 8000;

class SONORIX_CAPABILITY("lifecycle") LifecycleGate {
public:
    // What the owner runs for a close, with the gate held.
    class Closer {
    public:
        virtual void closeHeld(LifecycleGate& gate) SONORIX_REQUIRES(gate) = 0;

    protected:
        ~Closer() = default;
    };

    bool lockFor(uint32_t ms) SONORIX_TRY_ACQUIRE(true) SONORIX_NO_THREAD_SAFETY_ANALYSIS;
    bool tryLock() SONORIX_TRY_ACQUIRE(true) SONORIX_NO_THREAD_SAFETY_ANALYSIS;
    void unlock() SONORIX_RELEASE() SONORIX_NO_THREAD_SAFETY_ANALYSIS;

    // A close: run now when the gate is free, else left to its holder.
    void close(Closer& c);
    // Leaves the gate; a close asked for meanwhile runs first.
    void leave(Closer& c) SONORIX_RELEASE();
    // An open that got the gate runs a close asked for before it first.
    void runCloseAskedFor(Closer& c) SONORIX_REQUIRES(this);
    // True from a close's request until a close has run under the gate: a
    // request that comes while one runs is answered by it, no device can
    // open in between.
    bool closeAskedFor() const { return closeRequested_.load(); }

private:
    void runAskedClose(Closer& c) SONORIX_REQUIRES(this);
    std::atomic<bool> closeRequested_{false};
    // The gate's own state; its operations are the capability's, outside
    // the analysis.
    platform::Mutex m_;
    std::condition_variable cv_;
    bool held_ = false;  // under m_
};

// Holds the gate for a scope when it could be taken within the limit. The
// holder checks owned() before it acts for the gate and leaves at once when
// it is not: the analysis takes the gate as held for the whole scope.
// It leaves the gate as leave() does: a close asked for meanwhile runs first.
class SONORIX_SCOPED_CAPABILITY GateHold {
public:
    GateHold(LifecycleGate& g, LifecycleGate::Closer& c, uint32_t ms) SONORIX_ACQUIRE(g)
        SONORIX_NO_THREAD_SAFETY_ANALYSIS : g_(g), c_(c), owned_(g.lockFor(ms)) {}
    ~GateHold() SONORIX_RELEASE() SONORIX_NO_THREAD_SAFETY_ANALYSIS {
        if (owned_) g_.leave(c_);
    }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;
    bool owned() const { return owned_; }

private:
    LifecycleGate& g_;
    LifecycleGate::Closer& c_;
    bool owned_;
};

}  // namespace sonorix::device
