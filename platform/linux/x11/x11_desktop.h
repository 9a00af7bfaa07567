// The desktop on X11: windows found by title among the top-level clients,
// shown, moved, restyled and re-parented through Xlib, and the last user
// input from the XScreenSaver extension. Every operation runs under the
// connection's lock and ends with an XSync, so its result is the server's.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "platform/linux/x11/x11_connection.h"

namespace sonorix::platform::lnx::x11 {

class X11Desktop : public Desktop {
public:
    // displayName null: the DISPLAY variable.
    explicit X11Desktop(const char* displayName = nullptr, uint32_t openDeadlineMs = 1500);

    bool lastInputTick(uint32_t* tick) override;
    WindowHandle findWindow(const char* title) override;
    bool showWindow(WindowHandle w, int32_t command) override;
    int32_t setWindowLong(WindowHandle w, int32_t index, int32_t value) override;
    bool setWindowPos(WindowHandle w, WindowHandle insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                      uint32_t flags) override;
    bool moveWindow(WindowHandle w, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) override;
    WindowHandle setParent(WindowHandle child, WindowHandle parent) override;

private:
    struct Atoms {
        Atom netWmName, utf8String, wmState, netFrameExtents, netWmState, maxVert, maxHorz, above,
            motifHints, compoundText;
    };
    // What an operation needs to know about a window.
    struct Info {
        XWindowAttributes attr;
        Window parent;
        bool managed;   // a window manager manages it (framed or not)
        bool topLevel;  // a child of the root, or managed
        int wmState;    // -1 none, else WithdrawnState, NormalState or IconicState
    };
    struct Extents {
        long left = 0, right = 0, top = 0, bottom = 0;
    };
    struct Rect {
        int x, y, width, height;
    };

    Display* begin();  // the display with atoms ready, or null; lock held
    bool wmRunning(Display* d);
    bool inspect(Display* d, Window w, Info* info);
    bool title(Display* d, Window w, std::string* out);
    bool titleIs(Display* d, Window w, std::string_view wanted);
    int wmState(Display* d, Window w);
    Window clientOf(Display* d, Window topLevel);
    bool visible(const Info& info, Window w) const;
    Extents extents(Display* d, Window w, const Info& info);
    Rect outerRect(Display* d, Window w, const Info& info);
    bool maximized(Display* d, Window w);
    bool hasState(Display* d, Window w, Atom state);

    void setGeometry(Display* d, Window w, const Info& info, int x, int y, int width, int height, bool move,
                     bool size);
    void raise(Display* d, Window w);
    void hide(Display* d, Window w, const Info& info);
    void map(Display* d, Window w);
    void iconify(Display* d, Window w, const Info& info, bool wm);
    void changeState(Display* d, Window w, const Info& info, bool add, Atom a1, Atom a2);
    void setDecorations(Display* d, Window w, uint32_t style);
    bool waitUntil(Display* d, Window w, bool (X11Desktop::*done)(Display*, Window), uint32_t ms);
    bool unmanaged(Display* d, Window w);
    bool hasWmState(Display* d, Window w);

    void remember(std::vector<Window>& list, Window w);
    static void forget(std::vector<Window>& list, Window w);
    static bool contains(const std::vector<Window>& list, Window w);

    Connection conn_;
    uint32_t connection_ = 0;  // conn_.connections() the values below come from
    bool atomsReady_ = false;
    Atoms a_{};
    int screenSaver_ = -1;  // -1 not asked yet, 0 missing, 1 present
    std::vector<Window> embedded_;    // windows we put into another window
    std::vector<Window> iconicNoWm_;  // windows we "iconified" by unmapping
};

}  // namespace sonorix::platform::lnx::x11
