// One private Xlib connection, opened lazily on a helper thread with a
// deadline, so that a server that accepts and never answers cannot hang
// the caller. An open that failed and a connection that was lost are tried
// again on a later call, no sooner than a back-off that grows while the
// server stays away (a desktop started after us, an X server restarted).
// Xlib's default error handlers end the process; the handlers installed
// here, before our first open, never do: errors on our connections are
// recorded for the operation under way, errors on other connections (the
// JVM's AWT, say) go to the handlers that were there before, and an I/O
// error leaves our connection dead instead of exiting (one inside the open
// makes the open fail).
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace sonorix::platform::lnx::x11 {

class Connection {
public:
    // displayName null: the DISPLAY variable. deadlineMs bounds the first open.
    explicit Connection(const char* displayName = nullptr, uint32_t deadlineMs = 1500);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Every use of the connection happens under this lock.
    std::mutex& lock() { return m_; }

    // The display, or null while none is available (no DISPLAY, no server,
    // a server that has not answered, a connection lost). Opens it on the
    // first call, and again after a failure once the back-off has passed.
    // Call with the lock held; resets the recorded error.
    Display* display();
    // Counts the connections made: a caller that keeps server-side values
    // (atoms, window ids) drops them when this moves.
    uint32_t connections() const { return connections_; }

    // Flushes the requests made so far and waits for their replies. True
    // when none of them failed since the last check, which this clears.
    bool sync();
    // The X error code of the first failed request since the last check.
    int lastError() const;
    bool dead() const;

private:
    struct Opener;
    void failed();  // drops the open and sets the next time to try
    std::mutex m_;
    std::string name_;
    bool hasName_;
    uint32_t deadlineMs_;
    std::shared_ptr<Opener> opener_;  // shared with the helper thread
    Display* dpy_ = nullptr;
    int slot_ = -1;  // index in the table of our displays
    uint32_t connections_ = 0;
    // No new open before this; the wait doubles at each failure, up to a cap.
    std::chrono::steady_clock::time_point retryAt_{};
    uint32_t backoffMs_ = 0;
};

}  // namespace sonorix::platform::lnx::x11
