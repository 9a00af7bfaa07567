// user32: last input, top-level windows by title and their placement.
#include "platform/desktop.h"
#include "platform/win32/win32_services.h"

#include "platform/win32/win32.h"

namespace sonorix::platform::win {

namespace {

// Window handles cross the seam as integers. Going through uintptr_t keeps the pointer's bits, so
// 0 becomes a null HWND here and handle() turns a null HWND back into 0.
HWND hwnd(WindowHandle w) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(w)); }
WindowHandle handle(HWND h) { return static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(h)); }

class Win32Desktop : public Desktop {
public:
    bool lastInputTick(uint32_t* tick) override {
        if (tick == nullptr) return false;
        LASTINPUTINFO li{};
        // The call fails unless cbSize holds the record's size beforehand.
        li.cbSize = sizeof li;
        if (!GetLastInputInfo(&li)) return false;
        *tick = li.dwTime;
        return true;
    }
    WindowHandle findWindow(const char* title) override {
        // FindWindowA treats a null title as matching any window, so a null title is answered with
        // 0 here.
        return title ? handle(FindWindowA(nullptr, title)) : 0;
    }
    // ShowWindow reports whether the window was visible before, so false does not mean failure.
    bool showWindow(WindowHandle w, int32_t command) override { return ShowWindow(hwnd(w), command) != 0; }
    int32_t setWindowLong(WindowHandle w, int32_t index, int32_t value) override {
        // The result is the previous value; 0 can be that value or a failure.
        return SetWindowLongA(hwnd(w), index, value);
    }
    bool setWindowPos(WindowHandle w, WindowHandle insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                      uint32_t flags) override {
        return SetWindowPos(hwnd(w), hwnd(insertAfter), x, y, cx, cy, flags) != 0;
    }
    bool moveWindow(WindowHandle w, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) override {
        return MoveWindow(hwnd(w), x, y, width, height, repaint ? TRUE : FALSE) != 0;
    }
    WindowHandle setParent(WindowHandle child, WindowHandle parent) override {
        return handle(SetParent(hwnd(child), hwnd(parent)));
    }
};

}  // namespace

Desktop* makeDesktop() { return new Win32Desktop; }

}  // namespace sonorix::platform::win
