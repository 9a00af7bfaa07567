#include "platform/linux/dbus/dbus_client.h"

#include <dbus/dbus.h>
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace sonorix::platform::lnx::dbus {

namespace {

// The functions of libdbus-1 the client uses, looked up once.
struct Lib {
    bool ok = false;
    dbus_bool_t (*threadsInitDefault)();
    void (*errorInit)(DBusError*);
    void (*errorFree)(DBusError*);
    DBusConnection* (*busGetPrivate)(DBusBusType, DBusError*);
    void (*close)(DBusConnection*);
    void (*unref)(DBusConnection*);
    void (*setExitOnDisconnect)(DBusConnection*, dbus_bool_t);
    DBusMessage* (*newMethodCall)(const char*, const char*, const char*, const char*);
    void (*messageUnref)(DBusMessage*);
    DBusMessage* (*sendWithReplyAndBlock)(DBusConnection*, DBusMessage*, int, DBusError*);
    void (*iterInitAppend)(DBusMessage*, DBusMessageIter*);
    dbus_bool_t (*iterAppendBasic)(DBusMessageIter*, int, const void*);
    dbus_bool_t (*iterInit)(DBusMessage*, DBusMessageIter*);
    int (*iterArgType)(DBusMessageIter*);
    void (*iterGetBasic)(DBusMessageIter*, void*);
    void (*iterRecurse)(DBusMessageIter*, DBusMessageIter*);
};

template <typename F>
bool find(void* h, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(h, name));
    return f != nullptr;
}

const Lib& lib() {
    static const Lib l = [] {
        Lib x{};
        void* h = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) return x;
        x.ok = find(h, "dbus_threads_init_default", x.threadsInitDefault) &&
               find(h, "dbus_error_init", x.errorInit) && find(h, "dbus_error_free", x.errorFree) &&
               find(h, "dbus_bus_get_private", x.busGetPrivate) &&
               find(h, "dbus_connection_close", x.close) && find(h, "dbus_connection_unref", x.unref) &&
               find(h, "dbus_connection_set_exit_on_disconnect", x.setExitOnDisconnect) &&
               find(h, "dbus_message_new_method_call", x.newMethodCall) &&
               find(h, "dbus_message_unref", x.messageUnref) &&
               find(h, "dbus_connection_send_with_reply_and_block", x.sendWithReplyAndBlock) &&
               find(h, "dbus_message_iter_init_append", x.iterInitAppend) &&
               find(h, "dbus_message_iter_append_basic", x.iterAppendBasic) &&
               find(h, "dbus_message_iter_init", x.iterInit) &&
               find(h, "dbus_message_iter_get_arg_type", x.iterArgType) &&
               find(h, "dbus_message_iter_get_basic", x.iterGetBasic) &&
               find(h, "dbus_message_iter_recurse", x.iterRecurse);
        // Connections are used from more than one thread over their life.
        if (x.ok) x.ok = x.threadsInitDefault() != 0;
        return x;  // the library stays loaded: connections may outlive anything here
    }();
    return l;
}

// A connection being made on a helper thread; whoever is last frees it.
struct Pending {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, abandoned = false;
    DBusConnection* conn = nullptr;
    std::string why;
};

void drop(DBusConnection* c) {
    lib().close(c);
    lib().unref(c);
}

}  // namespace

bool Bus::available() { return lib().ok; }

Bus::Bus(Which which, int timeoutMs) {
    const Lib& l = lib();
    if (!l.ok) {
        why_ = "no libdbus-1";
        return;
    }
    auto p = std::make_shared<Pending>();
    try {
        std::thread([p, which] {
            const Lib& l = lib();
            DBusError err;
            l.errorInit(&err);
            DBusConnection* c = l.busGetPrivate(which == Which::System ? DBUS_BUS_SYSTEM : DBUS_BUS_SESSION, &err);
            // A lost bus must never end the process (libdbus's default).
            if (c != nullptr) l.setExitOnDisconnect(c, false);
            std::lock_guard<std::mutex> g(p->m);
            p->why = c == nullptr ? (err.name != nullptr ? err.name : "no bus") : "";
            l.errorFree(&err);
            if (p->abandoned) {
                if (c != nullptr) drop(c);
            } else {
                p->conn = c;
            }
            p->done = true;
            p->cv.notify_all();
        }).detach();
    } catch (...) {
        why_ = "no thread";
        return;
    }
    std::unique_lock<std::mutex> g(p->m);
    if (!p->cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return p->done; })) {
        p->abandoned = true;
        why_ = "NoReply";
        return;
    }
    conn_ = p->conn;
    why_ = p->why;
}

Bus::~Bus() {
    if (conn_ != nullptr) drop(conn_);
}

Reply Bus::call(const char* service, const char* path, const char* interface, const char* method,
                const Arg* args, int argCount, int timeoutMs) {
    const Lib& l = lib();
    Reply r;
    if (conn_ == nullptr) {
        r.error = why_;
        return r;
    }
    DBusMessage* m = l.newMethodCall(service, path, interface, method);
    if (m == nullptr) {
        r.error = "no memory";
        return r;
    }
    DBusMessageIter it;
    l.iterInitAppend(m, &it);
    bool appended = true;
    for (int i = 0; i < argCount && appended; ++i) {
        const Arg& a = args[i];
        if (a.kind == Arg::I32) {
            dbus_int32_t v = dbus_int32_t(uint32_t(a.number));
            appended = l.iterAppendBasic(&it, DBUS_TYPE_INT32, &v) != 0;
        } else if (a.kind == Arg::U32) {
            dbus_uint32_t v = dbus_uint32_t(a.number);
            appended = l.iterAppendBasic(&it, DBUS_TYPE_UINT32, &v) != 0;
        } else if (a.kind == Arg::U64) {
            dbus_uint64_t v = a.number;
            appended = l.iterAppendBasic(&it, DBUS_TYPE_UINT64, &v) != 0;
        } else {
            const char* s = a.text != nullptr ? a.text : "";
            appended = l.iterAppendBasic(&it, DBUS_TYPE_STRING, &s) != 0;
        }
    }
    if (!appended) {
        l.messageUnref(m);
        r.error = "no memory";
        return r;
    }
    r = send(m, timeoutMs);
    l.messageUnref(m);
    return r;
}

Reply Bus::property(const char* service, const char* path, const char* interface, const char* name,
                    int timeoutMs) {
    Arg args[] = {Arg::str(interface), Arg::str(name)};
    return call(service, path, "org.freedesktop.DBus.Properties", "Get", args, 2, timeoutMs);
}

Reply Bus::send(DBusMessage* m, int timeoutMs) {
    const Lib& l = lib();
    Reply r;
    DBusError err;
    l.errorInit(&err);
    DBusMessage* reply = l.sendWithReplyAndBlock(conn_, m, timeoutMs, &err);
    if (reply == nullptr) {
        r.error = err.name != nullptr ? err.name : "no reply";
        l.errorFree(&err);
        return r;
    }
    r.ok = true;
    DBusMessageIter it;
    if (l.iterInit(reply, &it)) {
        DBusMessageIter inner;
        DBusMessageIter* at = &it;
        if (l.iterArgType(at) == DBUS_TYPE_VARIANT) {
            l.iterRecurse(at, &inner);
            at = &inner;
        }
        switch (l.iterArgType(at)) {
            case DBUS_TYPE_INT32: {
                dbus_int32_t v = 0;
                l.iterGetBasic(at, &v);
                r.isNumber = true;
                r.number = v;
                break;
            }
            case DBUS_TYPE_UINT32: {
                dbus_uint32_t v = 0;
                l.iterGetBasic(at, &v);
                r.isNumber = true;
                r.number = v;
                break;
            }
            case DBUS_TYPE_INT64: {
                dbus_int64_t v = 0;
                l.iterGetBasic(at, &v);
                r.isNumber = true;
                r.number = v;
                break;
            }
            case DBUS_TYPE_UINT64: {
                dbus_uint64_t v = 0;
                l.iterGetBasic(at, &v);
                r.isNumber = true;
                r.number = int64_t(v);
                break;
            }
            default: break;
        }
    }
    l.messageUnref(reply);
    return r;
}

}  // namespace sonorix::platform::lnx::dbus
