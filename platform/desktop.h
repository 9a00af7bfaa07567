// Desktop services: last user input and top-level windows found by title.
#pragma once

#include <cstdint>

namespace sonorix::platform {

using WindowHandle = uint64_t;  // 0 is "no window"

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
