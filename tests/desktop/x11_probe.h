// Test windows and checks on an X server through a connection of their
// own: creates titled top-level windows the way an application does, and
// reads back what the server (and the window manager) made of them.
#pragma once

#include <X11/Xlib.h>

#include <time.h>

#include <cstdint>
#include <map>
#include <string>

namespace sonorix::test {

class X11Probe {
public:
    // False from ok() when the display cannot be opened.
    explicit X11Probe(const char* displayName);
    ~X11Probe();
    bool ok() const { return dpy_ != nullptr; }

    enum class Naming { NetWmName, WmNameLatin1 };
    // A top-level window at x, y (outer corner) of the given client size.
    // mapped: waits until it is viewable (and managed, under a window manager).
    Window create(const std::string& title, int x, int y, int w, int h, bool mapped = true,
                  Naming naming = Naming::NetWmName);
    void destroy(Window w);
    bool windowManager();

    // Facts about a window, as key=value pairs:
    //   map (0 unmapped, 1 unviewable, 2 viewable), wmstate (-1 none),
    //   parent, root, toplevel (its child of the root), stack (index of that
    //   child among the root's children, bottom first), x y w h (client
    //   position in root coordinates and size), px py (position in its
    //   parent), fx fy fw fh (outer rectangle of its child of the root),
    //   above maxv maxh (0/1 from _NET_WM_STATE), decor (_MOTIF_WM_HINTS
    //   decorations, -1 none).
    std::map<std::string, long> info(Window w);
    // Milliseconds since the last input, -1 without XScreenSaver.
    long idleMs();
    // Polls info(w) until pred holds or ms have passed.
    template <class P>
    bool waitFor(Window w, P pred, int ms = 3000);

    Display* display() { return dpy_; }

private:
    Atom atom(const char* name);
    Display* dpy_ = nullptr;
};

template <class P>
bool X11Probe::waitFor(Window w, P pred, int ms) {
    for (int waited = 0;; waited += 10) {
        if (pred(info(w))) return true;
        if (waited >= ms) return false;
        struct timespec ts{0, 10'000'000};
        nanosleep(&ts, nullptr);
    }
}

}  // namespace sonorix::test
