#include "device/stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/backend.h"
#include "support/priority.h"

namespace sonorix::device {

using platform::WaveHandle;

Stream::Stream(const StreamConfig& config) : config_(config), rings_(config.blocks) {}

void Stream::takeName(const char* name, int32_t length) {
    int32_t n = (name != nullptr && length > 0) ? std::min(length, kNameMax) : 0;
    platform::MutexLock g(nameLock_);
    if (n > 0) std::memcpy(name_, name, size_t(n));
    name_[n] = '\0';
}

void Stream::copyName(char (&out)[kNameBytes]) const {
    {
        platform::MutexLock g(nameLock_);
        std::memcpy(out, name_, sizeof out);
    }
    out[kNameBytes - 1] = '\0';
}

int32_t Stream::open() {
    const OpenCodes& c = config_.codes;
    try {
        // A close that returned to its caller while another thread held the
        // gate is still asked for until it has run: such an open waits for
        // it and opens. The flag is read first: once it is down, the state
        // read after it is the closed one.
        const bool closePending = gate_.closeAskedFor();
        DeviceState s = state_.load();
        if (s == DeviceState::Created) return c.notInitialised;
        if (!closePending) {
            if (s == DeviceState::Opening) return c.underWay;
            if (isRunning(s)) {
                onAlreadyRunning();
                return c.alreadyRunning;
            }
        }
        // Only a close (bounded) or an open stuck in the driver holds it long.
        if (!gate_.lockFor(kLifecycleWaitMs)) return c.underWay;
        int32_t r = c.internal;
        try {
            // A close asked for before this open comes first.
            gate_.runCloseAskedFor(*this);
            r = openHeld(gate_, true);
        } catch (...) {
        }
        gate_.leave(*this);
        return r;
    } catch (...) {
        return c.internal;
    }
}

int32_t Stream::openHeld(LifecycleGate& g, bool grace) {
    const OpenCodes& c = config_.codes;
    try {
        DeviceState s = state_.load();
        for (;;) {
            if (s == DeviceState::Created) return c.notInitialised;
            if (isRunning(s)) {
                onAlreadyRunning();
                return c.alreadyRunning;
            }
            if (s == DeviceState::Opening) return c.underWay;
            if (state_.move(s, DeviceState::Opening)) break;  // from Ready, or Closing
        }
        if (abandoned_.load()) {
            state_.set(DeviceState::Ready);
            return c.internal;
        }
        return openDevice(g, grace);
    } catch (...) {
        if (state_.load() == DeviceState::Opening) state_.set(DeviceState::Ready);
        return c.internal;
    }
}

bool Stream::reopen(bool wait, bool onlyIfRunning, int32_t& result) {
    try {
        if (wait) {
            if (!gate_.lockFor(kLifecycleWaitMs)) return false;
        } else if (!gate_.tryLock()) {
            return false;
        }
        bool reopened = false;
        try {
            bool closed = shutdownHeld(gate_, true);
            if (closed || !onlyIfRunning) {
                reopened = true;
                result = openHeld(gate_, wait);
            }
        } catch (...) {
        }
        gate_.leave(*this);
        return reopened;
    } catch (...) {
        return false;
    }
}

void Stream::close() {
    // Created or Ready: nothing to stop, no thread started. Closing: the
    // thread closing (or reopening) it sees the request.
    if (!hasDevice(state_.load()) && !gate_.closeAskedFor()) return;
    try {
        gate_.close(*this);
    } catch (...) {
    }
}

void Stream::closeHeld(LifecycleGate& g) { shutdownHeld(g, true); }

bool Stream::shutdownHeld(LifecycleGate& g, bool lowerPriority) {
    DeviceState s = state_.load();
    do {
        if (!isActive(s)) return false;
    } while (!state_.move(s, DeviceState::Closing));
    closeDevice(g, lowerPriority);
    return true;
}

void Stream::waitUsers() noexcept {
    // A callback or write on the ring finishes in microseconds; the bound
    // only keeps one stuck in a driver call from holding the close up.
    step([&] {
        platform::Kernel& k = platform::kernel();
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.usersWaitMs);
        while (ringUsers_.load() > 0 && std::chrono::steady_clock::now() < until) k.sleep(1);
    });
}

void Stream::closeDevice(LifecycleGate&, bool lowerPriority) {
    // From here on no notification is taken until the next open, and the
    // ring is the close's once its users have left.
    current_.store(nullptr);
    waitUsers();
    DeviceClose dc(wave(), platform::kernel(), handle_.load(), config_.limits);
    closeSequence(dc, blocksOf(rings_.currentShared(), closeBlockCount()), lowerPriority, *this);
    DeviceState closing = DeviceState::Closing;
    state_.move(closing, DeviceState::Ready);  // unless an open began meanwhile
}

void Stream::abandonOpen(LifecycleGate& g, WaveHandle h, Link* l) {
    DeviceState s = DeviceState::Opening;
    if (state_.move(s, DeviceState::Closing)) {
        closeDevice(g, false);  // the device and its blocks; Ready
        return;
    }
    // A close took the stream over while it opened (a destruction during a
    // reopen): it may have run before this device was ours, so close it too.
    current_.compare_exchange_strong(l, nullptr);
    DeviceClose dc(wave(), platform::kernel(), h, config_.limits);
    dc.reset();
    dc.unprepare(blocksOf(rings_.currentShared(), closeBlockCount()));
    dc.close();
}

Ring& Stream::ringForOpen(LifecycleGate&, bool grace) { return rings_.forOpen(platform::kernel(), grace); }

Link* Stream::lend(LifecycleGate&) {
    auto* l = new Link{shared_from_this(), RingHold(rings_.currentShared())};
    current_.store(l);
    return l;
}

void Stream::unlend(LifecycleGate&, Link* l) {
    current_.compare_exchange_strong(l, nullptr);
    delete l;
}

bool Stream::startRunning() noexcept {
    DeviceState expected = DeviceState::Opening;
    return state_.move(expected, DeviceState::Running);
}

void Stream::callback(WaveHandle, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
    auto* l = reinterpret_cast<Link*>(instance);
    if (l == nullptr) return;
    Stream& s = *l->stream;
    if (msg == s.config_.closeMessage) {
        // The device's last notification: its Link (and with it its hold on
        // the ring, maybe the stream's last reference) goes.
        delete l;
        return;
    }
    try {
        if (msg == s.config_.openMessage) {
            if (isActive(s.state_.load())) s.boostOpenNotice();
            return;
        }
        s.notify(msg, *l, p1);
    } catch (...) {
    }
}

void Stream::boostOpenNotice() noexcept {
    if (!openBoosted_.exchange(true)) step([] { platform::kernel().raiseThreadAboveNormal(); });
}

void Stream::boostDataNotice() noexcept {
    if (!dataBoosted_.exchange(true)) step([] { platform::kernel().raiseThreadAboveNormal(); });
}

void Stream::boostCaller() noexcept {
    if (callerBoosted_.exchange(true)) return;
    step([] {
        setProcessPriority(platform::HIGH_PRIORITY_CLASS);
        platform::kernel().raiseThreadAboveNormal();
    });
}

StreamFacts Stream::facts() const {
    char name[kNameBytes];
    copyName(name);
    return StreamFacts{state_.load(),       rings_.kept(),        &rings_.current(),     current_.load() != nullptr,
                       handle_.load(),      openBoosted_.load(), dataBoosted_.load(), callerBoosted_.load(),
                       name};
}

}  // namespace sonorix::device
