#include "platform/linux/session/session_desktop.h"

#include <cstdlib>
#include <cstring>

#include "platform/backend.h"
#include "platform/linux/linux_services.h"

namespace sonorix::platform::lnx {

bool SessionDesktop::waylandSession() {
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wl != nullptr && *wl != '\0') || (type != nullptr && std::strcmp(type, "wayland") == 0);
}

bool SessionDesktop::waylandIdle(uint32_t* ms) {
    std::shared_ptr<wayland::IdleWatcher> w;
    {
        std::lock_guard<std::mutex> g(m_);
        if (!watcher_ || !watcher_->alive()) {
            watcher_.reset();
            auto now = std::chrono::steady_clock::now();
            if (now >= nextTry_) {
                watcher_ = wayland::IdleWatcher::open(kConnectMs);
                if (!watcher_) nextTry_ = std::chrono::steady_clock::now() + kRetryAfter;
            }
        }
        w = watcher_;
    }
    return w && w->idleMs(ms);
}

bool SessionDesktop::idleMs(uint32_t* ms, Source* source) {
    *source = Source::Nothing;
    if (waylandSession()) {
        if (waylandIdle(ms)) {
            *source = Source::Wayland;
            return true;
        }
        if (mutter_.idleMs(ms)) {
            *source = Source::Mutter;
            return true;
        }
        return false;
    }
    uint32_t tick = 0;
    if (!x11_.lastInputTick(&tick)) return false;
    *ms = platform::kernel().tickCount() - tick;
    *source = Source::X11;
    return true;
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
