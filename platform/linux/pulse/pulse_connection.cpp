#include "platform/linux/pulse/pulse_connection.h"

#include "platform/linux/pulse/pulse_util.h"
#include "platform/linux/runtime/runtime_library.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/linux/kernel/realtime.h"

#include <algorithm>

namespace sonorix::platform::pulse {

namespace {

// The main loop wakes once per audio block: it asks for real-time
// scheduling from its own thread, at its first turn.
void markAudioThread(pa_threaded_mainloop* loop) {
    pa_threaded_mainloop_lock(loop);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    api->defer_new(api, [](pa_mainloop_api* a, pa_defer_event* e, void*) {
        a->defer_free(e);
        lnx::processGrants().threadStarted(pid_t(syscall(SYS_gettid)));  // for the process's life
    }, nullptr);
    pa_threaded_mainloop_unlock(loop);
}

}  // namespace

Connection* Connection::get() {
    // Started once and never stopped: nothing is torn down at unload.
    static Connection* c = []() -> Connection* {
        // Without libpulse there is no server to reach: no devices.
        if (!lnx::pulseAvailable()) return nullptr;
        pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
        if (!loop) return nullptr;
        pa_threaded_mainloop_set_name(loop, "sonorix-pulse");
        if (pa_threaded_mainloop_start(loop) < 0) {
            pa_threaded_mainloop_free(loop);
            return nullptr;
        }
        markAudioThread(loop);
        return new Connection(loop);
    }();
    return c;
}

// Runs after the loop has started, but before get() hands the object out, so no other caller can
// use it yet.
Connection::Connection(pa_threaded_mainloop* loop) : loop_(loop), api_(pa_threaded_mainloop_get_api(loop)) {}

Connection::Lock::Lock(Connection& c) : c_(c) { pa_threaded_mainloop_lock(c_.loop_); }
Connection::Lock::~Lock() { pa_threaded_mainloop_unlock(c_.loop_); }

void Connection::signal() {
    std::lock_guard<std::mutex> g(wakeMu_);
    ++wakeCount_;
    wake_.notify_all();
}

// One wait with the main loop unlocked, ended by any signal() or by the
// deadline. False when the deadline has passed already. A signal after the
// caller last looked cannot be missed: the count is read before the main
// loop lock is let go, and callbacks only run while it is let go.
bool Connection::sleepUntil(Deadline deadline) {
    if (Clock::now() >= deadline) return false;
    std::unique_lock<std::mutex> lk(wakeMu_);
    uint64_t seen = wakeCount_;
    pa_threaded_mainloop_unlock(loop_);
    wake_.wait_until(lk, deadline, [&] { return wakeCount_ != seen; });
    // Must come before the main loop is locked again. A callback runs with that lock held and
    // takes wakeMu_ in signal(), so keeping wakeMu_ here could leave the two threads waiting for
    // each other.
    lk.unlock();
    pa_threaded_mainloop_lock(loop_);
    return true;
}

namespace {

void operationState(pa_operation*, void* self) { static_cast<Connection*>(self)->signal(); }

}  // namespace

void Connection::contextState(pa_context*, void* self) { static_cast<Connection*>(self)->signal(); }

pa_context* Connection::connectNew() {
    pa_proplist* pl = pa_proplist_new();
    if (!pl) return nullptr;
    pa_proplist_sets(pl, PA_PROP_APPLICATION_NAME, kApplicationName);
    pa_proplist_sets(pl, PA_PROP_APPLICATION_ID, kApplicationId);
    pa_context* c = pa_context_new_with_proplist(api_, kApplicationName, pl);
    pa_proplist_free(pl);
    if (!c) return nullptr;
    pa_context_set_state_callback(c, contextState, this);
    // Never spawn a server from inside the caller's process.
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_unref(c);
        return nullptr;
    }
    return c;
}

bool Connection::waitReady(Lock& lock, pa_context* c, Deadline deadline) {
    Deadline limit = std::min(deadline, after(kConnectLimit));
    bool done = waitFor(lock, nullptr, limit, [c] {
        pa_context_state_t s = pa_context_get_state(c);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!done) {
        unresponsive(c);
        return false;
    }
    return pa_context_get_state(c) == PA_CONTEXT_READY;
}

ContextRef Connection::ready(Lock& lock, Deadline deadline) {
    if (pa_threaded_mainloop_in_thread(loop_)) return {};
    if (ctx_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY) return ContextRef(ctx_);
    if (!ctx_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_))) {
        if (Clock::now() < holdOffUntil_) return {};
        if (ctx_) {
            pa_context_set_state_callback(ctx_, nullptr, nullptr);
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
            ctx_ = nullptr;
        }
        ctx_ = connectNew();
        if (!ctx_) return {};
    }
    // Held across the wait: another caller may replace ctx_ meanwhile.
    ContextRef c(ctx_);
    pa_context* p = c.get();
    bool ok = waitReady(lock, p, deadline);
    if (p != ctx_ || !ok) return {};  // or another caller gave up on it meanwhile
    return c;
}

ContextRef Connection::own(Lock& lock, Deadline deadline) {
    if (pa_threaded_mainloop_in_thread(loop_)) return {};
    if (Clock::now() < holdOffUntil_) return {};
    try {
        owned_.reserve(owned_.size() + 1);
    } catch (...) {
        return {};
    }
    pa_context* p = connectNew();
    if (!p) return {};
    owned_.push_back(p);
    ContextRef c(p);
    pa_context_unref(p);  // the reference c holds is the only one
    if (!waitReady(lock, p, deadline)) {
        dropOwn(lock, p);
        return {};
    }
    return c;
}

void Connection::dropOwn(Lock&, pa_context* c) {
    auto it = std::find(owned_.begin(), owned_.end(), c);
    if (it == owned_.end()) return;
    owned_.erase(it);
    pa_context_set_state_callback(c, nullptr, nullptr);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) pa_context_disconnect(c);
}

void Connection::unresponsive(pa_context* which) {
    if (!which || !PA_CONTEXT_IS_GOOD(pa_context_get_state(which))) return;
    if (which != ctx_ && std::find(owned_.begin(), owned_.end(), which) == owned_.end()) return;
    holdOffUntil_ = after(kUnresponsiveHoldOff);
    pa_context_disconnect(which);
    signal();
}

bool Connection::waitOperation(Lock& lock, pa_context* ctx, pa_operation* op, Deadline deadline) {
    if (!op) return false;
    pa_operation_set_state_callback(op, operationState, this);
    bool done = waitFor(lock, ctx, deadline, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // An operation also stops running when it is cancelled, for instance because its context was
    // lost, so having ended is not enough.
    bool ok = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_set_state_callback(op, nullptr, nullptr);
    // Still running means the deadline passed or the context failed. The cancel is vital, since
    // the info callback's target lives on the caller's stack and is gone after the return. If the
    // context had failed already, unresponsive() does nothing, so no hold-off starts.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        pa_operation_cancel(op);
        unresponsive(ctx);
    }
    pa_operation_unref(op);
    return ok;
}

namespace {

struct ListResult {
    Connection* conn;
    Kind kind;
    std::vector<Device>* out;
    bool failed = false;
};

// Works for sinks and sources alike, since both info types name these fields the same. Strings are
// copied because libpulse's data is valid only during the callback. Without an active port the
// port fields keep their defaults.
template <class Info>
void fillCommon(Device& d, const Info* i) {
    d.index = i->index;
    d.name = i->name ? i->name : "";
    d.description = i->description ? i->description : d.name;
    const char* roles = i->proplist ? pa_proplist_gets(i->proplist, PA_PROP_DEVICE_INTENDED_ROLES) : nullptr;
    d.phone = roles && hasRole(roles, "phone");
    d.sampleFormat = i->sample_spec;
    d.map = i->channel_map;
    d.volume = i->volume;
    if (i->active_port) {
        d.activePort = i->active_port->name ? i->active_port->name : "";
        d.activePortType = int(i->active_port->type);
    }
}

// No exception may leave a callback into libpulse: a list that cannot be
// built counts as failed.
void sinkInfo(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    auto* r = static_cast<ListResult*>(ud);
    // eol is 0 for an entry, positive at the end of the list and negative on an error; only an
    // entry carries data.
    if (eol < 0) r->failed = true;
    if (eol || !i) return;
    try {
        Device d;
        fillCommon(d, i);
        r->out->push_back(std::move(d));
    } catch (...) {
        r->failed = true;
    }
}

void sourceInfo(pa_context*, const pa_source_info* i, int eol, void* ud) {
    auto* r = static_cast<ListResult*>(ud);
    if (eol < 0) r->failed = true;
    if (eol || !i) return;
    try {
        Device d;
        fillCommon(d, i);
        // A monitor source records what a sink plays, and names that sink; a real input has no
        // such index.
        d.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
        r->out->push_back(std::move(d));
    } catch (...) {
        r->failed = true;
    }
}

struct DefaultResult {
    Kind kind;
    std::string* out;
    bool got = false;
};

void serverInfo(pa_context*, const pa_server_info* i, void* ud) {
    auto* r = static_cast<DefaultResult*>(ud);
    if (!i) return;
    const char* n = r->kind == Kind::Sink ? i->default_sink_name : i->default_source_name;
    try {
        *r->out = n ? n : "";
        r->got = true;
    } catch (...) {
    }
}

}  // namespace

bool Connection::listDevices(Lock& lock, Kind kind, Deadline deadline, std::vector<Device>& out) {
    out.clear();
    ContextRef ref = ready(lock, deadline);
    pa_context* c = ref.get();
    if (!c) return false;
    ListResult r{this, kind, &out};
    pa_operation* op = kind == Kind::Sink ? pa_context_get_sink_info_list(c, sinkInfo, &r)
                                          : pa_context_get_source_info_list(c, sourceInfo, &r);
    // The query gets its own limit, but never more than is left of the caller's deadline. A partly
    // filled list is emptied, so a caller never sees half of the devices.
    if (!waitOperation(lock, c, op, std::min(deadline, after(kQueryLimit))) || r.failed) {
        out.clear();
        return false;
    }
    std::stable_sort(out.begin(), out.end(), [](const Device& a, const Device& b) { return a.index < b.index; });
    return true;
}

bool Connection::defaultName(Lock& lock, Kind kind, Deadline deadline, std::string& out) {
    out.clear();
    ContextRef ref = ready(lock, deadline);
    pa_context* c = ref.get();
    if (!c) return false;
    DefaultResult r{kind, &out};
    pa_operation* op = pa_context_get_server_info(c, serverInfo, &r);
    // got is needed as well, since the operation can complete without server data or with a name
    // that could not be stored.
    return waitOperation(lock, c, op, std::min(deadline, after(kQueryLimit))) && r.got;
}

bool numberedDevices(Kind kind, std::vector<Device>& out) {
    try {
        Connection* conn = Connection::get();
        if (!conn) return false;
        std::vector<Device> all;
        {
            Connection::Lock lock(*conn);
            if (!conn->listDevices(lock, kind, after(kQueryLimit), all)) return false;
        }
        out.clear();
        // A device's number is its place in this list, not its server index: with sources 0, 1 (a
        // monitor) and 4, the numbers 0 and 1 mean indexes 0 and 4.
        for (auto& d : all)
            if (!d.monitor) out.push_back(std::move(d));
        return true;
    } catch (...) {
        out.clear();
        return false;
    }
}

}  // namespace sonorix::platform::pulse
