// The process-wide connection to the sound server: one threaded main loop,
// started on first use and never stopped, and one shared context, made again
// after the server went away (capture streams each take one of their own).
// Every wait on the server has a deadline; a server that stops answering is
// dropped and not asked again for a short while, so a hung server costs one
// deadline, not one per call.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <string>
#include <vector>

namespace sonorix::platform::pulse {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline after(std::chrono::milliseconds ms) { return Clock::now() + ms; }

// Limits of the waits on the server.
constexpr std::chrono::milliseconds kConnectLimit{1500};
constexpr std::chrono::milliseconds kQueryLimit{1500};
constexpr std::chrono::milliseconds kOpenLimit{3000};
// After the server failed to answer in time, calls fail at once for this long.
constexpr std::chrono::milliseconds kUnresponsiveHoldOff{2000};

// The application name every stream of the library carries.
constexpr const char* kApplicationName = "sonorix";
constexpr const char* kApplicationId = "voxlane.sonorix";

// A sink or a source as the library sees it.
struct Device {
    uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    bool phone = false;  // device.intended_roles holds "phone"
    bool monitor = false;
    pa_sample_spec sampleFormat{};
    pa_channel_map map{};
    pa_cvolume volume{};
    std::string activePort;
    int activePortType = PA_DEVICE_PORT_TYPE_UNKNOWN;
};

enum class Kind { Sink, Source };

// A counted reference to a context; made and dropped with the main loop
// locked (declare it after the Lock it lives under).
class ContextRef {
public:
    ContextRef() = default;
    explicit ContextRef(pa_context* c) : c_(c ? pa_context_ref(c) : nullptr) {}
    ~ContextRef() { reset(); }
    ContextRef(ContextRef&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
    ContextRef& operator=(ContextRef&& o) noexcept {
        if (this != &o) {
            reset();
            c_ = o.c_;
            o.c_ = nullptr;
        }
        return *this;
    }
    void reset() {
        if (c_) pa_context_unref(c_);
        c_ = nullptr;
    }
    pa_context* get() const { return c_; }
    explicit operator bool() const { return c_ != nullptr; }

private:
    pa_context* c_ = nullptr;
};

class Connection {
public:
    // The one connection; null when no main loop could be started.
    static Connection* get();

    // RAII lock of the main loop. Never taken on the main loop's own thread.
    class Lock {
    public:
        explicit Lock(Connection& c);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        Connection& c_;
    };

    // With the lock held: a ready context (connecting first when needed), or
    // null when there is no server or it did not answer by the deadline.
    ContextRef ready(Lock&, Deadline deadline);

    // With the lock held: a ready connection of the caller's own on the same
    // main loop, or null as for ready(). Every capture stream takes one:
    // PipeWire's pulse server (0.3.65) sends a client's record data only
    // while nothing else waits to go out to that client, so of two record
    // streams of one client fed in the same cycle the second gets nothing,
    // often for as long as both run. End it with dropOwn.
    ContextRef own(Lock&, Deadline deadline);
    // With the lock held: disconnects a context own() made; any other is
    // left alone.
    void dropOwn(Lock&, pa_context* c);

    // With the lock held: waits until pred() holds, the context fails or the
    // deadline passes; true when pred() holds.
    template <class Pred>
    bool waitFor(Lock&, pa_context* ctx, Deadline deadline, Pred pred);

    // With the main loop lock held (by the caller or as the main loop
    // thread): the server stopped answering on context `which`; drop it if
    // it is still the current one or one of own(), so that every stream on
    // it fails, and hold off new attempts.
    void unresponsive(pa_context* which);

    // With the lock held: the devices of one kind in a stable order (monitors
    // included, flagged), and the default device's name. False on failure.
    bool listDevices(Lock&, Kind kind, Deadline deadline, std::vector<Device>& out);
    bool defaultName(Lock&, Kind kind, Deadline deadline, std::string& out);

    // With the lock held: waits for an operation; true when it completed in
    // time. A late operation is cancelled (its callback then never runs).
    bool waitOperation(Lock&, pa_context* ctx, pa_operation* op, Deadline deadline);

    // With the main loop lock held: whether the server behind context `c`
    // has been seen keeping the remainder of a stream that ran dry (learnt
    // once per connection, for every stream after).
    bool keepsRemainder(pa_context* c) const { return c && keeperCtx_ == c; }
    void noteKeepsRemainder(pa_context* c) { keeperCtx_ = c; }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_mainloop_api* api() const { return api_; }

    // Wakes every waiter; for callbacks on the main loop thread.
    void signal();

private:
    Connection(pa_threaded_mainloop* loop);
    bool sleepUntil(Deadline deadline);
    static void contextState(pa_context* c, void* self);
    // A new context, connecting; null on failure.
    pa_context* connectNew();
    // Waits (bounded) for a connecting context; true once it is ready. One
    // that did not answer in time is unresponsive.
    bool waitReady(Lock& lock, pa_context* c, Deadline deadline);

    pa_threaded_mainloop* loop_;
    pa_mainloop_api* api_;
    // Waits happen on a condition of our own, not on the main loop's, since
    // the main loop's wait has no time limit.
    std::mutex wakeMu_;
    std::condition_variable wake_;
    uint64_t wakeCount_ = 0;
    pa_context* ctx_ = nullptr;
    std::vector<pa_context*> owned_;  // contexts own() made, not yet dropped
    pa_context* keeperCtx_ = nullptr;
    Deadline holdOffUntil_{};
};

template <class Pred>
bool Connection::waitFor(Lock&, pa_context* ctx, Deadline deadline, Pred pred) {
    for (;;) {
        if (pred()) return true;
        if (ctx && !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx))) return false;
        if (!sleepUntil(deadline)) return pred();
    }
}

// The devices of one kind as the wave and mixer interfaces number them:
// monitors left out, in server order. Takes the connection and its lock
// itself; no exception leaves it (a list that cannot be made is no list).
bool numberedDevices(Kind kind, std::vector<Device>& out);

}  // namespace sonorix::platform::pulse
