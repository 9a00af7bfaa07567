// The Linux desktop as the session offers it. Idle time, chosen at each
// query from what the session has:
//   a Wayland compositor answers (libwayland finds it: WAYLAND_DISPLAY, or
//   its default socket): its idle notifications (ext-idle-notify-v1, else
//   KDE's org_kde_kwin_idle), else GNOME's IdleMonitor on the session bus,
//   else unknown: Xwayland's screen-saver and idle counters do not see
//   Wayland input, so X11 is never asked there;
//   no compositor: X11's screen-saver extension, else GNOME's IdleMonitor.
// Windows go through X11 everywhere: on Wayland that still reaches XWayland
// windows (the JVM's AWT windows among them); a native Wayland window of
// another client cannot be found, moved or re-parented by any portable
// means, and is not found.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/desktop.h"
#include "platform/linux/dbus/mutter_idle.h"
#include "platform/linux/wayland/wayland_idle.h"
#include "platform/linux/x11/x11_desktop.h"

namespace sonorix::platform::lnx {

class SessionDesktop : public Desktop {
public:
    // How long a query waits for a new compositor connection, and how long
    // after a failed one the next is tried.
    static constexpr uint32_t kConnectMs = 500;
    static constexpr std::chrono::milliseconds kRetryAfter{2000};

    SessionDesktop() = default;

    bool lastInputTick(uint32_t* tick) override;
    // Milliseconds since the last input, and what told.
    enum class Source { Nothing, Wayland, Mutter, X11 };
    bool idleMs(uint32_t* ms, Source* source);

    WindowHandle findWindow(const char* title) override { return x11_.findWindow(title); }
    bool showWindow(WindowHandle w, int32_t command) override { return x11_.showWindow(w, command); }
    int32_t setWindowLong(WindowHandle w, int32_t index, int32_t value) override {
        return x11_.setWindowLong(w, index, value);
    }
    bool setWindowPos(WindowHandle w, WindowHandle insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                      uint32_t flags) override {
        return x11_.setWindowPos(w, insertAfter, x, y, cx, cy, flags);
    }
    bool moveWindow(WindowHandle w, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) override {
        return x11_.moveWindow(w, x, y, width, height, repaint);
    }
    WindowHandle setParent(WindowHandle child, WindowHandle parent) override { return x11_.setParent(child, parent); }

private:
    enum class Wayland { Idle, NoProtocol, NoCompositor };
    Wayland waylandIdle(uint32_t* ms);

    x11::X11Desktop x11_;
    std::mutex m_;
    std::shared_ptr<wayland::IdleWatcher> watcher_;
    std::chrono::steady_clock::time_point nextTry_{};
    Wayland lastAnswer_ = Wayland::NoCompositor;  // of the last connection tried
    dbus::MutterIdle mutter_;
};

}  // namespace sonorix::platform::lnx
