// Simulated desktop for tests: scripted top-level windows found by exact
// title, a settable last-input tick, recorded calls and injectable failures.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace sonorix::sim {

struct SimWindow {
    platform::WindowHandle handle = 0;
    std::string title;
    bool visible = true;
    int32_t style = int32_t(platform::kWsVisible | platform::kWsCaption | platform::kWsClipSiblings);
    int32_t exStyle = 0;
    platform::WindowHandle parent = 0;  // 0: top-level
};

// One call that reached the simulated desktop, with its arguments.
struct DesktopCall {
    std::string op;  // "show", "setLong", "setPos", "move", "setParent"
    platform::WindowHandle window = 0;
    platform::WindowHandle other = 0;  // insertAfter or the new parent
    int32_t a = 0, b = 0, c = 0, d = 0;  // command / index+value / x y cx cy
    uint32_t flags = 0;
    bool repaint = false;
};

class SimDesktop : public platform::Desktop {
public:
    // What setParent reports as the previous parent of a top-level window.
    static constexpr platform::WindowHandle kDesktopWindow = 0x10010;

    bool lastInputTick(uint32_t* tick) override;
    platform::WindowHandle findWindow(const char* title) override;
    bool showWindow(platform::WindowHandle w, int32_t command) override;
    int32_t setWindowLong(platform::WindowHandle w, int32_t index, int32_t value) override;
    bool setWindowPos(platform::WindowHandle w, platform::WindowHandle insertAfter, int32_t x, int32_t y,
                      int32_t cx, int32_t cy, uint32_t flags) override;
    bool moveWindow(platform::WindowHandle w, int32_t x, int32_t y, int32_t width, int32_t height,
                    bool repaint) override;
    platform::WindowHandle setParent(platform::WindowHandle child, platform::WindowHandle parent) override;

    // Adds a top-level window; the title may hold any bytes but NUL.
    platform::WindowHandle addWindow(const std::string& title, bool visible = true);
    std::optional<SimWindow> window(platform::WindowHandle w);
    void setStyle(platform::WindowHandle w, int32_t style);

    // The last input at `tick`; nullopt makes the query fail.
    void setLastInput(std::optional<uint32_t> tick);
    // Window operations (not look-ups) report failure.
    void failOperations(bool fail);
    // Every call throws, as a misbehaving system layer would.
    void throwOnCall(bool t);

    std::vector<std::string> lookups();  // titles given to findWindow, in order
    std::vector<DesktopCall> calls();

    // Back to the state of a fresh simulation.
    void reset();

private:
    SimWindow* find(platform::WindowHandle w);
    void maybeThrow();

    std::mutex m_;
    std::vector<SimWindow> windows_;
    platform::WindowHandle nextHandle_ = 0x20000;
    std::optional<uint32_t> lastInput_;
    bool fail_ = false;
    bool throw_ = false;
    std::vector<std::string> lookups_;
    std::vector<DesktopCall> calls_;
};

}  // namespace sonorix::sim
