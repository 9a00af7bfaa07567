#include "platform/linux/x11/x11_connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include <pthread.h>

namespace sonorix::platform::lnx::x11 {

namespace {

// Our displays and what happened on each. A fixed table, so the handlers
// never take a lock or allocate.
constexpr int kSlots = 8;
struct Slot {
    std::atomic<Display*> dpy{nullptr};
    std::atomic<int> error{0};
    std::atomic<bool> dead{false};
};
Slot g_slots[kSlots];

// An open under way on a helper thread (Connection::Opener is one).
struct OpenState {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Display* result = nullptr;

    void finish(Display* d) {
        std::lock_guard<std::mutex> g(m);
        result = d;
        done = true;
        cv.notify_all();
    }
};
// Set on the helper thread while it is inside XOpenDisplay: the display
// being made is in no slot yet, and its exit handler is still Xlib's.
thread_local OpenState* t_opening = nullptr;

std::mutex g_handlerLock;  // installing handlers and claiming slots
std::atomic<XErrorHandler> g_prevError{nullptr};
std::atomic<XIOErrorHandler> g_prevIo{nullptr};
thread_local int t_chainDepth = 0;

Slot* slotOf(Display* d) {
    if (d == nullptr) return nullptr;
    for (Slot& s : g_slots)
        if (s.dpy.load(std::memory_order_acquire) == d) return &s;
    return nullptr;
}

int onError(Display* d, XErrorEvent* e) {
    if (Slot* s = slotOf(d)) {
        int none = 0;
        s->error.compare_exchange_strong(none, e->error_code ? e->error_code : 1);
        return 0;
    }
    if (t_opening != nullptr) return 0;  // our display in the making: the open fails or goes on
    // A handler that chains back to us would loop: stop at the second visit.
    XErrorHandler prev = g_prevError.load();
    if (prev == nullptr || t_chainDepth > 0) return 0;
    ++t_chainDepth;
    int r = prev(d, e);
    --t_chainDepth;
    return r;
}

int onIoError(Display* d) {
    if (Slot* s = slotOf(d)) {
        s->dead.store(true);
        return 0;  // the exit handler of our displays returns too
    }
    if (OpenState* op = t_opening) {
        // The link broke inside XOpenDisplay. Returning would run the new
        // display's exit handler, Xlib's, which ends the process; so this
        // helper thread reports the open failed and ends here instead,
        // leaving behind the half-made display (it holds only its own lock).
        t_opening = nullptr;
        op->finish(nullptr);
        pthread_exit(nullptr);
    }
    XIOErrorHandler prev = g_prevIo.load();
    if (prev == nullptr || t_chainDepth > 0) return 0;
    ++t_chainDepth;
    int r = prev(d);
    --t_chainDepth;
    return r;
}

// Called by Xlib after the I/O error handler; the default one exits.
void keepRunning(Display* d, void*) {
    if (Slot* s = slotOf(d)) s->dead.store(true);
}

// Puts our handlers first, remembering what they replace. Someone (AWT)
// may have replaced ours since the last call; then theirs becomes the one
// we chain to.
void assertHandlers() {
    std::lock_guard<std::mutex> g(g_handlerLock);
    XErrorHandler e = XSetErrorHandler(onError);
    if (e != onError) g_prevError.store(e);
    XIOErrorHandler io = XSetIOErrorHandler(onIoError);
    if (io != onIoError) g_prevIo.store(io);
}

int claimSlot(Display* d) {
    std::lock_guard<std::mutex> g(g_handlerLock);
    for (int i = 0; i < kSlots; ++i) {
        Display* none = nullptr;
        if (g_slots[i].dpy.compare_exchange_strong(none, d)) {
            g_slots[i].error.store(0);
            g_slots[i].dead.store(false);
            return i;
        }
    }
    return -1;
}

}  // namespace

// The open under way. The helper thread may outlive the wait for it (a
// server that never answers); it then finishes alone, and a later call
// takes up its display if it ever arrives.
struct Connection::Opener : OpenState {};

Connection::Connection(const char* displayName, uint32_t deadlineMs)
    : name_(displayName ? displayName : ""), hasName_(displayName != nullptr), deadlineMs_(deadlineMs) {}

Connection::~Connection() {
    // Only test instances are destroyed; the backend's lives until exit.
    std::lock_guard<std::mutex> g(m_);
    if (dpy_ != nullptr) {
        XCloseDisplay(dpy_);  // safe on a lost connection too: it sends nothing then
        g_slots[slot_].dpy.store(nullptr);
    }
}

namespace {
constexpr uint32_t kFirstBackoffMs = 250;
constexpr uint32_t kMaxBackoffMs = 4000;
}  // namespace

void Connection::failed() {
    opener_.reset();
    backoffMs_ = backoffMs_ == 0 ? kFirstBackoffMs : std::min(backoffMs_ * 2, kMaxBackoffMs);
    retryAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(backoffMs_);
}

Display* Connection::display() {
    if (dpy_ != nullptr) {
        if (!g_slots[slot_].dead.load()) {
            assertHandlers();
            g_slots[slot_].error.store(0);
            return dpy_;
        }
        // Lost: let it go (sends nothing on a dead connection) and open anew.
        XCloseDisplay(dpy_);
        g_slots[slot_].dpy.store(nullptr);
        dpy_ = nullptr;
        slot_ = -1;
    }
    if (!opener_) {
        if (std::chrono::steady_clock::now() < retryAt_) return nullptr;  // backing off
        // Xlib's own reading of DISPLAY: the library reads no variable itself.
        const char* name = hasName_ ? name_.c_str() : XDisplayName(nullptr);
        if (name == nullptr || *name == '\0') {
            failed();
            return nullptr;
        }
        auto op = std::make_shared<Opener>();
        std::string target = name;
        try {
            std::thread([op, target] {
                // Our handlers are in place before the first byte is read:
                // an error inside the open must never reach Xlib's own.
                assertHandlers();
                t_opening = op.get();
                Display* d = XOpenDisplay(target.c_str());
                t_opening = nullptr;
                if (d != nullptr) XSetIOErrorExitHandler(d, keepRunning, nullptr);
                op->finish(d);
            }).detach();
        } catch (...) {
            failed();
            return nullptr;
        }
        opener_ = op;
        std::unique_lock<std::mutex> g(op->m);
        op->cv.wait_for(g, std::chrono::milliseconds(deadlineMs_), [&] { return op->done; });
    }
    Display* d = nullptr;
    {
        std::lock_guard<std::mutex> g(opener_->m);
        // Still waiting for the server: one open at a time, and no new wait.
        if (!opener_->done) return nullptr;
        d = opener_->result;
        opener_->result = nullptr;
    }
    if (d == nullptr) {
        failed();
        return nullptr;
    }
    int slot = claimSlot(d);
    if (slot < 0) {
        XCloseDisplay(d);
        failed();
        return nullptr;
    }
    opener_.reset();
    backoffMs_ = 0;
    slot_ = slot;
    dpy_ = d;
    ++connections_;
    assertHandlers();
    return dpy_;
}

bool Connection::sync() {
    if (dpy_ == nullptr) return false;
    Slot& s = g_slots[slot_];
    if (!s.dead.load()) XSync(dpy_, False);
    int e = s.error.exchange(0);
    return e == 0 && !s.dead.load();
}

int Connection::lastError() const { return dpy_ ? g_slots[slot_].error.load() : 0; }

bool Connection::dead() const { return dpy_ != nullptr && g_slots[slot_].dead.load(); }

}  // namespace sonorix::platform::lnx::x11
