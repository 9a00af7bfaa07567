// The simulated kernel with a gate: in raiseThreadAboveNormal, which a driver
// callback calls on its first notification, or (once armed) in the next
// tickCount, which an open calls midway. A test holds that thread in the
// middle of its run while other threads act.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/backend.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_kernel.h"

namespace sonorix::testing {

class GateKernel : public sim::SimKernel {
public:
    bool raiseThreadAboveNormal() override {
        if (!gateRaise_.load()) return true;
        pass();
        return true;
    }
    uint32_t tickCount() override {
        if (tickArmed_.exchange(false)) pass();
        return sim::SimKernel::tickCount();
    }
    // Gate the next tickCount instead of raiseThreadAboveNormal.
    void gateNextTick() {
        gateRaise_.store(false);
        tickArmed_.store(true);
    }
    void pass() {
        std::unique_lock<std::mutex> lk(m_);
        ++inside_;
        cv_.notify_all();
        cv_.wait(lk, [this] { return open_; });
        --inside_;
        cv_.notify_all();
    }
    void waitInside() {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [this] { return inside_ > 0; });
    }
    void open() {
        std::lock_guard<std::mutex> g(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::atomic<bool> gateRaise_{true};
    std::atomic<bool> tickArmed_{false};
    std::mutex m_;
    std::condition_variable cv_;
    int inside_ = 0;
    bool open_ = false;
};

// Puts a gate kernel in the simulated backend until the object ends.
struct GateInstalled {
    GateKernel kernel;
    platform::Backend backend = sim::backend();
    GateInstalled() {
        backend.kernel = &kernel;
        platform::installBackend(&backend);
    }
    ~GateInstalled() {
        kernel.open();
        platform::installBackend(nullptr);
    }
};

// Runs held() on a thread of its own until it is inside the gate, then
// meanwhile() on this one, then lets held() finish.
template <class Held, class Meanwhile>
void whileHeld(GateKernel& k, Held held, Meanwhile meanwhile) {
    std::thread t(held);
    k.waitInside();
    meanwhile();
    k.open();
    t.join();
}

}  // namespace sonorix::testing
