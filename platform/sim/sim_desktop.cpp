/*
 * Keeps a list of fake windows and answers desktop calls from it, all under one mutex. The
 * platform calls share an order: throw if told to, record the call, then look up the window and
 * apply the failure switch. A call that throws therefore leaves no record, while one that merely
 * fails does. The scripting and inspection methods skip the throw and failure switches, so a test
 * can still set up and look while faults are on.
 */
#include "platform/sim/sim_desktop.h"

#include <stdexcept>

namespace sonorix::sim {

using platform::WindowHandle;

void SimDesktop::maybeThrow() {
    if (throw_) throw std::runtime_error("simulated desktop failure");
}

// Call with m_ held. The pointer goes into the vector, so it is good only until a window is added
// or the list is cleared.
SimWindow* SimDesktop::find(WindowHandle w) {
    for (auto& win : windows_)
        if (win.handle == w) return &win;
    return nullptr;
}

bool SimDesktop::lastInputTick(uint32_t* tick) {
    std::lock_guard<std::mutex> g(m_);
    maybeThrow();
    if (!lastInput_) return false;
    *tick = *lastInput_;
    return true;
}

WindowHandle SimDesktop::findWindow(const char* title) {
    std::lock_guard<std::mutex> g(m_);
    maybeThrow();
    lookups_.emplace_back(title);
    // The first window added wins when titles repeat. The failure switch does not apply here.
    for (auto& win : windows_)
        if (win.title == title) return win.handle;
    return 0;
}

bool SimDesktop::showWindow(WindowHandle w, int32_t command) {
    std::lock_guard<std::mutex> g(m_);
    maybeThrow();
    calls_.push_back({"show", w, 0, command});
    SimWindow* win = find(w);
    if (win == nullptr || fail_) return false;
    // The result is the earlier visibility, not success: hiding a visible window returns true,
    // hiding it again returns false, as does an unknown window.
    bool was = win->visible;
    if (command == platform::kSwHide) {
        win->visible = false;
    } else if (command > 0 && command <= platform::kSwForceMinimize) {
        win->visible = true;
    }
    return was;
}

int32_t SimDesktop::setWindowLong(WindowHandle w, int32_t index, int32_t value) {
    std::lock_guard<std::mutex> g(m_);
    maybeThrow();
    calls_.push_back({"setLong", w, 0, index, value});
    SimWindow* win = find(w);
    if (win == nullptr || fail_) return 0;
    int32_t* slot = index == platform::kGwlStyle ? &win->style
                    : index == platform::kGwlExStyle ? &win->exStyle
                                                     : nullptr;
    // Zero stands for failure but is also a valid old value: the first change of exStyle on a new
    // window returns 0 too.
    if (slot == nullptr) return 0;
    int32_t previous = *slot;
    *slot = value;
    return previous;
}

bool SimDesktop::setWindowPos(WindowHandle w, WindowHandle insertAfter, int32_t x, int32_t y, int32_t cx,
                              int32_t cy, uint32_t flags) {
    std::lock_guard<std::mutex> g(m_);
    maybeThrow();
    // Recording is the whole effect, as SimWindow holds no position or size.
    calls_.push_back({"setPos", w, insertAfter, x, y, cx, cy, flags});
    return find(w) != nullptr && !fail_;
}

bool SimDesktop::moveWindow(WindowHandle w, int32_t x, int32_t y, int32_t width, int32_t height,
                            bool repaint) {
    std::lock_guard<std::mutex> g(m_);
    maybeThrow();
    // The 0 after height fills flags, so that repaint lands in its own field.
    calls_.push_back({"move", w, 0, x, y, width, height, 0, repaint});
    return find(w) != nullptr && !fail_;
}

WindowHandle SimDesktop::setParent(WindowHandle child, WindowHandle parent) {
    std::lock_guard<std::mutex> g(m_);
    maybeThrow();
    calls_.push_back({"setParent", child, parent});
    SimWindow* win = find(child);
    if (win == nullptr || fail_) return 0;
    // A top-level window reports 0x10010 instead of its stored 0, which keeps success distinct
    // from the 0 returned on failure.
    WindowHandle previous = win->parent == 0 ? kDesktopWindow : win->parent;
    win->parent = parent;
    return previous;
}

WindowHandle SimDesktop::addWindow(const std::string& title, bool visible) {
    std::lock_guard<std::mutex> g(m_);
    SimWindow win;
    win.handle = nextHandle_;
    // Handles run 0x20000, 0x20010, 0x20020 and so on.
    nextHandle_ += 0x10;
    win.title = title;
    win.visible = visible;
    // Keeps the style bit in step with the visible field at creation; later, showWindow changes
    // only the field and the style setters only the bits.
    if (!visible) win.style &= ~int32_t(platform::kWsVisible);
    windows_.push_back(win);
    return win.handle;
}

std::optional<SimWindow> SimDesktop::window(WindowHandle w) {
    std::lock_guard<std::mutex> g(m_);
    SimWindow* win = find(w);
    if (win == nullptr) return std::nullopt;
    // A copy, so the caller can read it without the lock and will not see later changes.
    return *win;
}

void SimDesktop::setStyle(WindowHandle w, int32_t style) {
    std::lock_guard<std::mutex> g(m_);
    if (SimWindow* win = find(w)) win->style = style;
}

void SimDesktop::setLastInput(std::optional<uint32_t> tick) {
    std::lock_guard<std::mutex> g(m_);
    lastInput_ = tick;
}

void SimDesktop::failOperations(bool fail) {
    std::lock_guard<std::mutex> g(m_);
    fail_ = fail;
}

void SimDesktop::throwOnCall(bool t) {
    std::lock_guard<std::mutex> g(m_);
    throw_ = t;
}

std::vector<std::string> SimDesktop::lookups() {
    std::lock_guard<std::mutex> g(m_);
    return lookups_;
}

std::vector<DesktopCall> SimDesktop::calls() {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
}

void SimDesktop::reset() {
    std::lock_guard<std::mutex> g(m_);
    windows_.clear();
    // Numbering restarts, so a handle kept from before the reset can match a new window.
    nextHandle_ = 0x20000;
    lastInput_.reset();
    fail_ = false;
    throw_ = false;
    lookups_.clear();
    calls_.clear();
}

}  // namespace sonorix::sim
