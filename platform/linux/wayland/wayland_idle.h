// The user's idle time on a Wayland session, from the compositor's idle
// notifications: ext-idle-notify-v1 (version 2's input-idle notification
// where offered: it ignores idle inhibitors, so it follows the last input
// alone), else KDE's org_kde_kwin_idle. libwayland-client is loaded at run
// time.
//
// The protocols tell only "idle for T ms now" and "input again". So one
// notification with T = 1 s is kept: while it has not fired the user has
// been idle for less than a second (idle 0 in whole seconds); once it has
// fired, the idle time is T plus the time since. A watcher made while the
// user is idle already counts from its own start.
//
// A thread of the watcher reads the compositor's events and stamps them;
// it ends when the connection does.
#pragma once

#include <cstdint>
#include <memory>

namespace sonorix::platform::lnx::wayland {

class IdleWatcher {
public:
    static constexpr uint32_t kNotifyMs = 1000;

    enum class Protocol { Nothing, ExtIdleNotify, ExtInputIdle, KdeIdle };

    // Why open() gave nothing.
    enum class Failure { NoCompositor, NoProtocol };

    // Connects to the session's compositor (libwayland finds it) and waits
    // for the first notification to be set up, at most readyMs. Null when
    // there is no compositor or it did not answer in time (NoCompositor), or
    // it offers no idle protocol (NoProtocol). The connection and its thread
    // stay while the compositor does.
    static std::shared_ptr<IdleWatcher> open(uint32_t readyMs, Failure* why = nullptr);

    // Milliseconds since the last input; false once the connection is lost.
    bool idleMs(uint32_t* ms) const;
    bool alive() const;
    Protocol protocol() const { return protocol_; }

    // True when libwayland-client could be loaded.
    static bool available();

    struct State;  // shared with the event thread
    IdleWatcher(std::shared_ptr<State> s, Protocol p) : state_(std::move(s)), protocol_(p) {}

private:
    std::shared_ptr<State> state_;
    Protocol protocol_;
};

}  // namespace sonorix::platform::lnx::wayland
