#include "platform/linux/session/session_desktop.h"

#include "platform/backend.h"
#include "platform/linux/linux_services.h"

namespace sonorix::platform::lnx {

SessionDesktop::Wayland SessionDesktop::waylandIdle(uint32_t* ms) {
    std::shared_ptr<wayland::IdleWatcher> w;
    Wayland answer;
    {
        std::lock_guard<std::mutex> g(m_);
        if (!watcher_ || !watcher_->alive()) {
            watcher_.reset();
            auto now = std::chrono::steady_clock::now();
            if (now >= nextTry_) {
                wayland::IdleWatcher::Failure why = wayland::IdleWatcher::Failure::NoCompositor;
                watcher_ = wayland::IdleWatcher::open(kConnectMs, &why);
                if (!watcher_) {
                    nextTry_ = std::chrono::steady_clock::now() + kRetryAfter;
                    lastAnswer_ = why == wayland::IdleWatcher::Failure::NoProtocol ? Wayland::NoProtocol
                                                                                   : Wayland::NoCompositor;
                }
            }
        }
        w = watcher_;
        answer = lastAnswer_;
    }
    if (w) return w->idleMs(ms) ? Wayland::Idle : Wayland::NoCompositor;
    return answer;
}

bool SessionDesktop::idleMs(uint32_t* ms, Source* source) {
    *source = Source::Nothing;
    switch (waylandIdle(ms)) {
        case Wayland::Idle:
            *source = Source::Wayland;
            return true;
        case Wayland::NoProtocol:
            break;  // a Wayland session: X11 cannot tell
        case Wayland::NoCompositor: {
            uint32_t tick = 0;
            if (x11_.lastInputTick(&tick)) {
                *ms = platform::kernel().tickCount() - tick;
                *source = Source::X11;
                return true;
            }
            break;
        }
    }
    if (mutter_.idleMs(ms)) {
        *source = Source::Mutter;
        return true;
    }
    return false;
}

bool SessionDesktop::lastInputTick(uint32_t* tick) {
    uint32_t ms = 0;
    Source source;
    if (!idleMs(&ms, &source)) return false;
    uint32_t t = platform::kernel().tickCount() - ms;
    // 0 reads as "no last input"; one millisecond earlier is close enough.
    *tick = t != 0 ? t : 0xFFFFFFFFu;
    return true;
}

Desktop* makeSessionDesktop() { return new SessionDesktop; }

}  // namespace sonorix::platform::lnx
