// Desktop services: last user input and top-level windows found by title.
// Commands, flags and window values keep their Win32 numbers; a backend
// without Win32 maps the ones named below to its own counterparts.
#pragma once

#include <cstdint>

namespace sonorix::platform {

using WindowHandle = uint64_t;  // 0 is "no window"

// Show commands.
constexpr int32_t kSwHide = 0;
constexpr int32_t kSwShowNormal = 1;
constexpr int32_t kSwShowMinimized = 2;
constexpr int32_t kSwMaximize = 3;
constexpr int32_t kSwShowNoActivate = 4;
constexpr int32_t kSwShow = 5;
constexpr int32_t kSwMinimize = 6;
constexpr int32_t kSwShowMinNoActive = 7;
constexpr int32_t kSwShowNa = 8;
constexpr int32_t kSwRestore = 9;
constexpr int32_t kSwShowDefault = 10;
constexpr int32_t kSwForceMinimize = 11;

// Window position flags.
constexpr uint32_t kSwpNoSize = 0x0001;
constexpr uint32_t kSwpNoMove = 0x0002;
constexpr uint32_t kSwpNoZOrder = 0x0004;
constexpr uint32_t kSwpShowWindow = 0x0040;
constexpr uint32_t kSwpHideWindow = 0x0080;

// Window value indexes and the style bits a backend maps.
constexpr int32_t kGwlStyle = -16;
constexpr int32_t kGwlExStyle = -20;
constexpr uint32_t kWsPopup = 0x80000000u;
constexpr uint32_t kWsChild = 0x40000000u;
constexpr uint32_t kWsMinimize = 0x20000000u;
constexpr uint32_t kWsVisible = 0x10000000u;
constexpr uint32_t kWsClipSiblings = 0x04000000u;
constexpr uint32_t kWsMaximize = 0x01000000u;
constexpr uint32_t kWsCaption = 0x00C00000u;  // border and title bar
constexpr uint32_t kWsBorder = 0x00800000u;
constexpr uint32_t kWsSysMenu = 0x00080000u;
constexpr uint32_t kWsThickFrame = 0x00040000u;
constexpr uint32_t kWsMinimizeBox = 0x00020000u;
constexpr uint32_t kWsMaximizeBox = 0x00010000u;
constexpr uint32_t kWsExTopmost = 0x00000008u;
constexpr uint32_t kWsExWindowEdge = 0x00000100u;

class Desktop {
public:
    virtual ~Desktop() = default;
    // Tick (same clock as Kernel::tickCount) of the last user input.
    virtual bool lastInputTick(uint32_t* tick) = 0;
    // A top-level window whose title is exactly `title` (NUL-terminated).
    virtual WindowHandle findWindow(const char* title) = 0;
    // True when the window was visible before the call.
    virtual bool showWindow(WindowHandle w, int32_t command) = 0;
    // The previous value, 0 on failure.
    virtual int32_t setWindowLong(WindowHandle w, int32_t index, int32_t value) = 0;
    // insertAfter 0 is the top of the order.
    virtual bool setWindowPos(WindowHandle w, WindowHandle insertAfter, int32_t x, int32_t y,
                              int32_t cx, int32_t cy, uint32_t flags) = 0;
    virtual bool moveWindow(WindowHandle w, int32_t x, int32_t y, int32_t width, int32_t height,
                            bool repaint) = 0;
    // parent 0 makes the window top-level. The previous parent, 0 on failure.
    virtual WindowHandle setParent(WindowHandle child, WindowHandle parent) = 0;
};

}  // namespace sonorix::platform
