#include "platform/linux/wayland/wayland_idle.h"

#include <dlfcn.h>
#include <wayland-client-core.h>

#include <algorithm>
#include <cstdarg>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"

// Generated with the protocols (hidden copies of the core interfaces).
extern "C" const struct wl_interface wl_registry_interface;
extern "C" const struct wl_interface wl_seat_interface;

namespace sonorix::platform::lnx::wayland {

namespace {

// The functions of libwayland-client the watcher uses. The generated
// request wrappers are not used: they would link the library directly.
struct Lib {
    bool ok = false;
    wl_display* (*connect)(const char*);
    void (*disconnect)(wl_display*);
    int (*dispatch)(wl_display*);
    int (*roundtrip)(wl_display*);
    wl_proxy* (*marshalArrayFlags)(wl_proxy*, uint32_t, const wl_interface*, uint32_t, uint32_t, wl_argument*);
    int (*addListener)(wl_proxy*, void (**)(void), void*);
    void (*destroy)(wl_proxy*);
    uint32_t (*version)(wl_proxy*);
    void (*setLogHandler)(void (*)(const char*, va_list));
};

// libwayland writes its complaints (no runtime folder, a lost connection)
// to stderr by default: the library asks on every idle check, and a
// missing compositor is an answer, not an error.
void quiet(const char*, va_list) {}

template <typename F>
bool find(void* h, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(h, name));
    return f != nullptr;
}

const Lib& lib() {
    static const Lib l = [] {
        Lib x{};
        void* h = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) return x;
        x.ok = find(h, "wl_display_connect", x.connect) && find(h, "wl_display_disconnect", x.disconnect) &&
               find(h, "wl_display_dispatch", x.dispatch) && find(h, "wl_display_roundtrip", x.roundtrip) &&
               find(h, "wl_proxy_marshal_array_flags", x.marshalArrayFlags) &&
               find(h, "wl_proxy_add_listener", x.addListener) && find(h, "wl_proxy_destroy", x.destroy) && find(h, "wl_proxy_get_version", x.version) &&
               find(h, "wl_log_set_handler_client", x.setLogHandler);
        if (x.ok) x.setLogHandler(quiet);
        return x;
    }();
    return l;
}

// ext_idle_notifier_v1 as of version 2, which adds
// get_input_idle_notification (same arguments as get_idle_notification).
// Debian's protocol file describes version 1 only.
const wl_interface* const kGetNotificationTypes[] = {&ext_idle_notification_v1_interface, nullptr,
                                                     &wl_seat_interface};
const wl_message kNotifierV2Requests[] = {
    {"destroy", "", nullptr},
    {"get_idle_notification", "nuo", const_cast<const wl_interface**>(kGetNotificationTypes)},
    {"get_input_idle_notification", "2nuo", const_cast<const wl_interface**>(kGetNotificationTypes)},
};
const wl_interface kNotifierV2 = {"ext_idle_notifier_v1", 2, 3, kNotifierV2Requests, 0, nullptr};
constexpr uint32_t kGetInputIdleNotification = 2;

using Clock = std::chrono::steady_clock;

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

struct IdleWatcher::State {
    // Set up by the event thread.
    wl_display* display = nullptr;
    wl_proxy* registry = nullptr;
    wl_proxy* seat = nullptr;
    wl_proxy* manager = nullptr;       // the notifier or KDE's idle object
    wl_proxy* notification = nullptr;  // its notification or timeout
    uint32_t extName = 0, extVersion = 0, kdeName = 0;
    Protocol protocol = Protocol::Nothing;

    std::mutex m;
    std::condition_variable cv;
    bool setUp = false;  // the answer to open() is known
    bool usable = false;
    bool noProtocol = false;  // the compositor answered without an idle protocol
    bool abandoned = false;   // open() stopped waiting

    std::atomic<bool> idle{false};
    std::atomic<int64_t> idleSince{0};  // steady ms at which the notification fired
    std::atomic<bool> lost{false};

    void fired() {
        idleSince.store(nowMs());
        idle.store(true);
    }
    void resumed() { idle.store(false); }
};

namespace {

using State = IdleWatcher::State;

wl_proxy* bind(State* s, uint32_t name, const wl_interface* iface, uint32_t version) {
    wl_argument a[4];
    a[0].u = name;
    a[1].s = iface->name;
    a[2].u = version;
    a[3].n = 0;
    return lib().marshalArrayFlags(s->registry, WL_REGISTRY_BIND, iface, version, 0, a);
}

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* s = static_cast<State*>(data);
    if (std::strcmp(interface, "wl_seat") == 0 && s->seat == nullptr) {
        s->seat = bind(s, name, &wl_seat_interface, 1);
    } else if (std::strcmp(interface, "ext_idle_notifier_v1") == 0) {
        s->extName = name;
        s->extVersion = version;
    } else if (std::strcmp(interface, "org_kde_kwin_idle") == 0) {
        s->kdeName = name;
    }
    (void)registry;
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

void onExtIdled(void* data, ext_idle_notification_v1*) { static_cast<State*>(data)->fired(); }
void onExtResumed(void* data, ext_idle_notification_v1*) { static_cast<State*>(data)->resumed(); }
const ext_idle_notification_v1_listener kExtListener = {onExtIdled, onExtResumed};

void onKdeIdle(void* data, org_kde_kwin_idle_timeout*) { static_cast<State*>(data)->fired(); }
void onKdeResumed(void* data, org_kde_kwin_idle_timeout*) { static_cast<State*>(data)->resumed(); }
const org_kde_kwin_idle_timeout_listener kKdeListener = {onKdeIdle, onKdeResumed};

template <typename L>
bool listen(wl_proxy* p, const L& listener, State* s) {
    return lib().addListener(p, reinterpret_cast<void (**)(void)>(const_cast<L*>(&listener)), s) == 0;
}

// Binds the best idle protocol and asks for one notification.
bool setUp(State* s) {
    const Lib& l = lib();
    wl_argument none[1];
    none[0].n = 0;
    s->registry = l.marshalArrayFlags(reinterpret_cast<wl_proxy*>(s->display), WL_DISPLAY_GET_REGISTRY,
                                      &wl_registry_interface, 1, 0, none);
    if (s->registry == nullptr || !listen(s->registry, kRegistryListener, s)) return false;
    if (l.roundtrip(s->display) < 0 || s->seat == nullptr) return false;

    wl_argument a[3];
    if (s->extName != 0) {
        bool input = s->extVersion >= 2;
        wl_proxy* notifier = bind(s, s->extName, input ? &kNotifierV2 : &ext_idle_notifier_v1_interface,
                                  input ? 2 : 1);
        if (notifier == nullptr) return false;
        s->manager = notifier;
        a[0].n = 0;
        a[1].u = IdleWatcher::kNotifyMs;
        a[2].o = reinterpret_cast<wl_object*>(s->seat);
        wl_proxy* n = l.marshalArrayFlags(notifier, input ? kGetInputIdleNotification : EXT_IDLE_NOTIFIER_V1_GET_IDLE_NOTIFICATION,
                                          &ext_idle_notification_v1_interface, l.version(notifier), 0, a);
        if (n == nullptr) return false;
        s->notification = n;
        if (!listen(n, kExtListener, s)) return false;
        s->protocol = input ? IdleWatcher::Protocol::ExtInputIdle : IdleWatcher::Protocol::ExtIdleNotify;
    } else if (s->kdeName != 0) {
        wl_proxy* idle = bind(s, s->kdeName, &org_kde_kwin_idle_interface, 1);
        if (idle == nullptr) return false;
        s->manager = idle;
        a[0].n = 0;
        a[1].o = reinterpret_cast<wl_object*>(s->seat);
        a[2].u = IdleWatcher::kNotifyMs;
        wl_proxy* t = l.marshalArrayFlags(idle, ORG_KDE_KWIN_IDLE_GET_IDLE_TIMEOUT, &org_kde_kwin_idle_timeout_interface,
                                          1, 0, a);
        if (t == nullptr) return false;
        s->notification = t;
        if (!listen(t, kKdeListener, s)) return false;
        s->protocol = IdleWatcher::Protocol::KdeIdle;
    } else {
        s->noProtocol = true;
        return false;
    }
    return l.roundtrip(s->display) >= 0;
}

void run(std::shared_ptr<State> s) {
    const Lib& l = lib();
    bool ok = setUp(s.get());
    {
        std::lock_guard<std::mutex> g(s->m);
        s->setUp = true;
        s->usable = ok;
        ok = ok && !s->abandoned;
    }
    s->cv.notify_all();
    if (ok) {
        while (l.dispatch(s->display) >= 0) {
        }
    }
    s->lost.store(true);
    // Nothing else uses the proxies: they go (client side only; the
    // connection is gone or going) before the display.
    for (wl_proxy* p : {s->notification, s->manager, s->seat, s->registry})
        if (p != nullptr) l.destroy(p);
    l.disconnect(s->display);
    s->display = nullptr;
}

}  // namespace

bool IdleWatcher::available() { return lib().ok; }

std::shared_ptr<IdleWatcher> IdleWatcher::open(uint32_t readyMs, Failure* why) {
    Failure ignored;
    if (why == nullptr) why = &ignored;
    *why = Failure::NoCompositor;
    const Lib& l = lib();
    if (!l.ok) return nullptr;
    auto s = std::make_shared<State>();
    s->display = l.connect(nullptr);
    if (s->display == nullptr) return nullptr;
    try {
        std::thread(run, s).detach();
    } catch (...) {
        l.disconnect(s->display);
        return nullptr;
    }
    std::unique_lock<std::mutex> g(s->m);
    // A compositor that never answers keeps its thread; the caller tries
    // again later with a new one.
    if (!s->cv.wait_for(g, std::chrono::milliseconds(readyMs), [&] { return s->setUp; })) {
        s->abandoned = true;
        return nullptr;
    }
    if (!s->usable) {
        if (s->noProtocol) *why = Failure::NoProtocol;
        return nullptr;
    }
    return std::make_shared<IdleWatcher>(s, s->protocol);
}

bool IdleWatcher::alive() const { return !state_->lost.load(); }

bool IdleWatcher::idleMs(uint32_t* ms) const {
    if (state_->lost.load()) return false;
    if (!state_->idle.load()) {
        *ms = 0;  // less than kNotifyMs since the last input
        return true;
    }
    int64_t since = std::max<int64_t>(0, nowMs() - state_->idleSince.load());
    *ms = uint32_t(std::min<int64_t>(since + kNotifyMs, 0x7FFFFFFF));
    return true;
}

}  // namespace sonorix::platform::lnx::wayland
