// One device lifetime for recorders and players: the state and the lifecycle
// gate, the rings lent to devices, the callback instance of each open device,
// the bounded close, the boost flags and the count of ring users a close
// waits for. Capture and playback derive their cores from it and supply a
// small policy: the open of their device, what a notification means, their
// steps between the close workers and their limits.
//
// Who holds what:
//
//   AudioRec / AudioPlay --shared_ptr--> core (a Stream)
//                                          state, gate, name, rings, current link,
//                                          device handle, boosts, ring users
//   driver, one open device --instance--> Link --shared_ptr--> core
//                                           +----RingHold----> the ring lent to it
//   close worker --RingBlocks (a RingHold)--> ring      (copies of the rest, never the core)
//   callback or writer on the ring --RingUse--> the ring-user count
//
// When each is let go, and by which thread:
// - A Link: by its device's close notification, on the device's callback
//   thread. Every backend sends it last, once, after every other callback
//   of the device has returned (platform/wave.h), so no callback ever finds
//   its Link gone; nothing else frees a Link a driver took. An open that no
//   device took frees its Link itself.
// - The core: by the last of the Java-side object and the Links. A device
//   that never closes keeps it (and its ring) for good: memory, never a
//   dangling pointer.
// - A ring: by its last holder (the pool, a Link, a close worker). A ring
//   anyone but the pool holds is never lent again: the next open takes a
//   fresh one and the old one waits in the pool until it is free.
// - The gate: by whoever took it (open, reopen, init, close). A close asked
//   for while it is held runs when the holder leaves; init never waits for
//   it, an open does (and then opens).
// - A ring use: by the callback or writer at the end of its work; a close
//   stops taking notifications, then waits (bounded) for the count to reach
//   0 before its workers touch the ring.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "device/close.h"
#include "device/lifecycle.h"
#include "device/ring.h"
#include "device/state.h"
#include "platform/kernel.h"
#include "platform/thread_safety.h"
#include "platform/wave.h"

namespace sonorix::device {

constexpr int32_t kNameBytes = 5120;
constexpr int32_t kNameMax = 5100;  // init takes at most this many bytes

class Stream;

// The callback instance of one open device: its stream and its hold on the
// ring lent to it.
struct Link {
    std::shared_ptr<Stream> stream;
    RingHold ring;
};

// The codes an open answers before the feature's own steps.
struct OpenCodes {
    int32_t notInitialised;
    int32_t alreadyRunning;
    int32_t underWay;
    int32_t internal;
};

// What a feature fixes for its streams.
struct StreamConfig {
    int32_t blocks;         // per ring
    uint32_t openMessage;   // WIM_OPEN or WOM_OPEN
    uint32_t closeMessage;  // WIM_CLOSE or WOM_CLOSE
    CloseLimits limits;
    // How long a close waits for the ring's users (callbacks, writers) to
    // leave before its workers touch the ring.
    uint32_t usersWaitMs;
    OpenCodes codes;
};

// What tests see of a stream (and nothing else reads).
struct StreamFacts {
    DeviceState state;
    int32_t ringsKept;   // the current ring and those a device still holds
    const Ring* ring;    // the current ring
    bool linked;         // a device's notifications are taken
    platform::WaveHandle handle;  // the device's, valid until its close succeeds
    bool openBoosted, dataBoosted, callerBoosted;
    std::string name;
};

class Stream : public std::enable_shared_from_this<Stream>, protected CloseSteps, private LifecycleGate::Closer {
public:
    explicit Stream(const StreamConfig& config);
    virtual ~Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    DeviceState state() const noexcept { return state_.load(); }

    // Java's open: waits (bounded) for another thread's open or close.
    int32_t open();
    // Never waits: while another thread opens or closes the stream, the close
    // is left to that thread, which runs it as soon as it is done.
    void close();
    // The owner is being destroyed: an open still under way (a reopen on a
    // callback or writing thread) closes its device again.
    void abandon() noexcept { abandoned_.store(true); }

    // The callback every device of a stream gets, with its Link.
    static void callback(platform::WaveHandle h, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t p2);

    StreamFacts facts() const;
    // To watch the stream go once everything let go of it.
    std::weak_ptr<const Stream> watch() const { return weak_from_this(); }

protected:
    // ---- The feature's policy ----------------------------------------------
    virtual platform::WaveStream& wave() = 0;
    // The open of the device, with the state Opening: leaves it running (and
    // answers success) or Ready, or has handed the device to abandonOpen.
    virtual int32_t openDevice(LifecycleGate& g, bool grace) SONORIX_REQUIRES(g) = 0;
    // A notification other than the close one, from the device of l.
    virtual void notify(uint32_t msg, const Link& l, uintptr_t p1) = 0;
    // Open found the stream running already.
    virtual void onAlreadyRunning() {}
    // The blocks a close unprepares: the current ring's first ones.
    virtual int32_t closeBlockCount() const { return config_.blocks; }

    // ---- For the feature ---------------------------------------------------
    // The name, taken whatever the state; a copy of it for an open.
    void takeName(const char* name, int32_t length);
    void copyName(char (&out)[kNameBytes]) const;

    // init: the name always; the format (apply, which may refuse it) only
    // when no device is open or opening, else the answer is whether the
    // format already matches. Never waits: an open or close that holds the
    // gate leaves the format as it is.
    template <class Matches, class Apply>
    int32_t init(const char* name, int32_t nameLength, Matches matches, Apply apply) {
        takeName(name, nameLength);
        if (hasDevice(state_.load())) return matches() ? 1 : 0;
        if (!gate_.tryLock()) return matches() ? 1 : 0;
        int32_t r = 0;
        try {
            if (hasDevice(state_.load())) {
                r = matches() ? 1 : 0;
            } else if (apply()) {
                state_.set(DeviceState::Ready);  // from Created or Ready: no open runs meanwhile
                r = 1;
            }
        } catch (...) {
        }
        gate_.leave(*this);
        return r;
    }

    // Close and open again. wait: a caller's thread, which waits (bounded)
    // for another open or close; else a callback thread, which never does.
    // onlyIfRunning: only when this close is the one that stops the device.
    // False when it did not reopen; result is then untouched.
    bool reopen(bool wait, bool onlyIfRunning, int32_t& result);

    // The ring for the next device (see RingPool::forOpen).
    Ring& ringForOpen(LifecycleGate& g, bool grace) SONORIX_REQUIRES(g);
    Ring& currentRing() const noexcept { return rings_.current(); }
    // A Link for the device about to open on the current ring; its
    // notifications are taken from now on.
    Link* lend(LifecycleGate& g) SONORIX_REQUIRES(g);
    // No device took l.
    void unlend(LifecycleGate& g, Link* l) SONORIX_REQUIRES(g);
    bool isCurrent(const Link& l) const noexcept { return current_.load() == &l; }

    void setHandle(platform::WaveHandle h) noexcept { handle_.store(h); }
    platform::WaveHandle handle() const noexcept { return handle_.load(std::memory_order_acquire); }

    // Opening -> running; false when a close began meanwhile.
    bool startRunning() noexcept;
    void setReady() noexcept { state_.set(DeviceState::Ready); }
    bool abandoned() const noexcept { return abandoned_.load(); }

    // Moves an opening or running stream to Closing and closes its device;
    // false when it was neither.
    bool shutdownHeld(LifecycleGate& g, bool lowerPriority) SONORIX_REQUIRES(g);
    // An open that cannot finish with device h (whose Link is l): closes it.
    void abandonOpen(LifecycleGate& g, platform::WaveHandle h, Link* l) SONORIX_REQUIRES(g);

    // The first open notification, the first data (or done) notification
    // and the first caller with data raise priorities once per stream.
    void boostOpenNotice() noexcept;
    void boostDataNotice() noexcept;
    void boostCaller() noexcept;

    const StreamConfig& config() const noexcept { return config_; }

private:
    friend class RingUse;
    friend struct StreamSeam;

    void closeHeld(LifecycleGate& g) override SONORIX_REQUIRES(g);
    int32_t openHeld(LifecycleGate& g, bool grace) SONORIX_REQUIRES(g);
    // State already Closing.
    void closeDevice(LifecycleGate& g, bool lowerPriority) SONORIX_REQUIRES(g);
    void waitUsers() noexcept;

    const StreamConfig config_;
    StateCell state_;
    LifecycleGate gate_;
    // Open and init copy the name, init changes it, on any thread.
    mutable platform::Mutex nameLock_;
    char name_[kNameBytes] SONORIX_GUARDED_BY(nameLock_) = {};
    // Changed by open only, under the gate.
    RingPool rings_;
    // The Link whose notifications are taken; null from the start of a
    // close to the next open.
    std::atomic<Link*> current_{nullptr};
    std::atomic<platform::WaveHandle> handle_{nullptr};
    std::atomic<int32_t> ringUsers_{0};
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> openBoosted_{false}, dataBoosted_{false}, callerBoosted_{false};
};

// The test seam: what a test needs to set up a case the public calls cannot
// reach, such as the headers of the current ring as a driver would leave
// them. Nothing but tests uses it.
struct StreamSeam {
    static Ring& ring(Stream& s) noexcept { return s.rings_.current(); }
};

// Marks a callback or writer that works on the ring, for the length of its
// work; announced before it reads the state (both sequentially consistent),
// so a close that sets Closing either is seen or sees the use and waits.
// One that reopens its stream leaves first.
class RingUse {
public:
    explicit RingUse(Stream& s) noexcept : s_(&s) { s.ringUsers_.fetch_add(1); }
    ~RingUse() { leave(); }
    RingUse(const RingUse&) = delete;
    RingUse& operator=(const RingUse&) = delete;
    void leave() noexcept {
        if (s_) s_->ringUsers_.fetch_sub(1);
        s_ = nullptr;
    }

private:
    Stream* s_;
};

}  // namespace sonorix::device
