#include "platform/linux/kernel/realtime.h"

#include <sched.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "platform/linux/dbus/dbus_client.h"

namespace sonorix::platform::lnx {

namespace {

// The CPU time a real-time thread may use without blocking, when it is ours
// to choose (the direct way): rtkit's usual maximum.
constexpr rlim_t kDirectRtTimeUs = 200000;

// Lowers RLIMIT_RTTIME (soft and hard) to at most maxUs.
bool limitRtTime(rlim_t maxUs) {
    rlimit l{};
    if (getrlimit(RLIMIT_RTTIME, &l) != 0) return false;
    if (l.rlim_max != RLIM_INFINITY && l.rlim_max <= maxUs && l.rlim_cur <= l.rlim_max) return true;
    l.rlim_max = std::min(l.rlim_max, maxUs);
    l.rlim_cur = std::min(l.rlim_cur, l.rlim_max);
    return setrlimit(RLIMIT_RTTIME, &l) == 0;
}

bool isRoundRobin(pid_t tid) { return (sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK) == SCHED_RR; }

std::string errnoName(int e) {
    switch (e) {
        case EPERM: return "EPERM";
        case EINVAL: return "EINVAL";
        case ESRCH: return "ESRCH";
        default: return "errno " + std::to_string(e);
    }
}

// Strips "org.freedesktop.DBus.Error." from an error name.
std::string shortError(const std::string& e) {
    static constexpr std::string_view prefix = "org.freedesktop.DBus.Error.";
    return std::string_view(e).substr(0, prefix.size()) == prefix ? e.substr(prefix.size()) : e;
}

// The granter's limits, read from its properties.
struct Limits {
    int maxPriority;
    int64_t rtTimeUs;
};

// The limits of a granter; false with why set when it does not answer.
bool readLimits(dbus::Bus& bus, const char* service, const char* path, const char* interface, Limits* out,
                std::string* why) {
    dbus::Reply p = bus.property(service, path, interface, "MaxRealtimePriority", RealtimeGrants::kCallTimeoutMs);
    if (!p.ok || !p.isNumber) {
        *why = p.ok ? "no MaxRealtimePriority" : shortError(p.error);
        return false;
    }
    dbus::Reply t = bus.property(service, path, interface, "RTTimeUSecMax", RealtimeGrants::kCallTimeoutMs);
    if (!t.ok || !t.isNumber) {
        *why = t.ok ? "no RTTimeUSecMax" : shortError(t.error);
        return false;
    }
    out->maxPriority = int(p.number);
    out->rtTimeUs = t.number;
    if (out->maxPriority < 1 || out->rtTimeUs < 1) {
        *why = "grants nothing";
        return false;
    }
    return true;
}

}  // namespace

RealtimeGrants& processGrants() {
    static RealtimeGrants* g = new RealtimeGrants;
    return *g;
}

AudioThread::AudioThread() : tid_(pid_t(syscall(SYS_gettid))) { processGrants().threadStarted(tid_); }
AudioThread::~AudioThread() { processGrants().threadEnded(tid_); }

RealtimeGrants::RealtimeGrants() = default;

RealtimeGrants::~RealtimeGrants() {
    {
        std::lock_guard<std::mutex> g(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void RealtimeGrants::threadStarted(pid_t tid) { enqueue(tid, kRealtime); }

void RealtimeGrants::raiseNice(pid_t tid, int nice) { enqueue(tid, nice); }

void RealtimeGrants::enqueue(pid_t tid, int nice) {
    try {
        std::lock_guard<std::mutex> g(m_);
        bool audio = std::find(audio_.begin(), audio_.end(), tid) != audio_.end();
        if (nice == kRealtime && !audio) audio_.push_back(tid);
        if (nice != kRealtime && audio) return;
        queue_.push_back({tid, nice});
        if (!started_) {
            started_ = true;
            worker_ = std::thread([this] {
                pthread_setname_np(pthread_self(), "sonorix-rtgrant");  // not an audio thread
                run();
            });
        }
        cv_.notify_all();
    } catch (...) {
        // No thread or no memory: the thread keeps its scheduling.
    }
}

void RealtimeGrants::threadEnded(pid_t tid) {
    std::unique_lock<std::mutex> g(m_);
    std::erase_if(queue_, [tid](const Request& r) { return r.tid == tid; });
    std::erase(audio_, tid);
    cv_.wait(g, [&] { return sending_ != tid; });
}

void RealtimeGrants::run() {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
        cv_.wait(g, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        Request r = queue_.front();
        queue_.pop_front();
        sending_ = r.tid;
        g.unlock();
        try {
            if (r.nice == kRealtime) {
                std::string how;
                bool ok = grant(r.tid, &how);
                noteOnce(ok ? "audio threads real-time, " + how : "audio threads not real-time", ok ? "" : how);
            } else {
                niceByRtkit(r.tid, r.nice);
            }
        } catch (...) {
            if (r.nice == kRealtime) noteOnce("audio threads not real-time", "caught");
        }
        g.lock();
        sending_ = 0;
        cv_.notify_all();
    }
}

bool RealtimeGrants::grant(pid_t tid, std::string* how) {
    std::string direct, rtkit, portal;
    if (this->direct(tid, &direct)) {
        *how = "SCHED_RR " + direct + " directly";
        return true;
    }
    if (byRtkit(tid, &rtkit)) {
        *how = "SCHED_RR " + rtkit + " by rtkit";
        return true;
    }
    if (byPortal(tid, &portal)) {
        *how = "SCHED_RR " + portal + " by the realtime portal";
        return true;
    }
    *how = "direct " + direct + ", rtkit " + rtkit + ", portal " + portal;
    return false;
}

bool RealtimeGrants::direct(pid_t tid, std::string* why) {
    rlimit rt{};
    int limit = getrlimit(RLIMIT_RTPRIO, &rt) == 0
                    ? int(std::min<rlim_t>(rt.rlim_cur, rlim_t(sched_get_priority_max(SCHED_RR))))
                    : 0;
    // With CAP_SYS_NICE the limit does not apply: try the wanted priority,
    // then what the limit allows.
    for (int prio : {kPriority, limit}) {
        if (prio < 1) continue;
        if (!limitRtTime(kDirectRtTimeUs)) {
            *why = "RLIMIT_RTTIME " + errnoName(errno);
            return false;
        }
        sched_param p{};
        p.sched_priority = std::min(prio, kPriority);
        if (sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0) {
            *why = std::to_string(p.sched_priority);
            return true;
        }
        *why = errnoName(errno);
    }
    if (why->empty()) *why = "RLIMIT_RTPRIO 0";
    return false;
}

namespace {
constexpr const char* kRtkit = "org.freedesktop.RealtimeKit1";
constexpr const char* kRtkitPath = "/org/freedesktop/RealtimeKit1";
}  // namespace

bool RealtimeGrants::rtkitBus(std::string* why) {
    if (!system_ || !system_->connected()) system_ = std::make_unique<dbus::Bus>(dbus::Bus::Which::System, kCallTimeoutMs);
    if (system_->connected()) return true;
    *why = shortError(system_->why());
    system_.reset();
    return false;
}

bool RealtimeGrants::niceByRtkit(pid_t tid, int nice) {
    if (isRoundRobin(tid)) return false;  // real-time already (granted elsewhere): keep it
    std::string why;
    if (!rtkitBus(&why)) return false;
    dbus::Reply min = system_->property(kRtkit, kRtkitPath, kRtkit, "MinNiceLevel", kCallTimeoutMs);
    if (!min.ok || !min.isNumber) return false;
    dbus::Arg args[] = {dbus::Arg::u64(uint64_t(tid)), dbus::Arg::i32(std::max(nice, int(min.number)))};
    return system_->call(kRtkit, kRtkitPath, kRtkit, "MakeThreadHighPriority", args, 2, kCallTimeoutMs).ok;
}

bool RealtimeGrants::byRtkit(pid_t tid, std::string* why) {
    static constexpr const char* kService = kRtkit;
    static constexpr const char* kPath = kRtkitPath;
    if (!rtkitBus(why)) return false;
    Limits lim{};
    if (!readLimits(*system_, kService, kPath, kService, &lim, why)) return false;
    if (!limitRtTime(rlim_t(lim.rtTimeUs))) {
        *why = "RLIMIT_RTTIME " + errnoName(errno);
        return false;
    }
    uint32_t prio = uint32_t(std::min(kPriority, lim.maxPriority));
    dbus::Arg args[] = {dbus::Arg::u64(uint64_t(tid)), dbus::Arg::u32(prio)};
    dbus::Reply r = system_->call(kService, kPath, kService, "MakeThreadRealtime", args, 2, kCallTimeoutMs);
    if (!r.ok) {
        *why = shortError(r.error);
        return false;
    }
    if (!isRoundRobin(tid)) {
        *why = "granted, not applied";
        return false;
    }
    *why = std::to_string(prio);
    return true;
}

bool RealtimeGrants::byPortal(pid_t tid, std::string* why) {
    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kInterface = "org.freedesktop.portal.Realtime";
    if (!session_ || !session_->connected())
        session_ = std::make_unique<dbus::Bus>(dbus::Bus::Which::Session, kCallTimeoutMs);
    if (!session_->connected()) {
        *why = shortError(session_->why());
        session_.reset();
        return false;
    }
    Limits lim{};
    if (!readLimits(*session_, kService, kPath, kInterface, &lim, why)) return false;
    if (!limitRtTime(rlim_t(lim.rtTimeUs))) {
        *why = "RLIMIT_RTTIME " + errnoName(errno);
        return false;
    }
    uint32_t prio = uint32_t(std::min(kPriority, lim.maxPriority));
    dbus::Arg args[] = {dbus::Arg::u64(uint64_t(getpid())), dbus::Arg::u64(uint64_t(tid)), dbus::Arg::u32(prio)};
    dbus::Reply r =
        session_->call(kService, kPath, kInterface, "MakeThreadRealtimeWithPID", args, 3, kCallTimeoutMs);
    if (!r.ok) {
        *why = shortError(r.error);
        return false;
    }
    if (!isRoundRobin(tid)) {
        *why = "granted, not applied";
        return false;
    }
    *why = std::to_string(prio);
    return true;
}

void RealtimeGrants::noteOnce(const std::string& first, const std::string& second) {
    LogSink sink = nullptr;
    {
        std::lock_guard<std::mutex> g(logM_);
        if (reported_) return;
        reported_ = true;
        line1_ = first;
        line2_ = second;
        if (sink_ == nullptr) return;
        written_ = true;
        sink = sink_;
    }
    sink(first.c_str());
    if (!second.empty()) sink(second.c_str());
}

void RealtimeGrants::setLog(LogSink sink) {
    std::string a, b;
    {
        std::lock_guard<std::mutex> g(logM_);
        sink_ = sink;
        if (!reported_ || written_ || sink == nullptr) return;
        written_ = true;
        a = line1_;
        b = line2_;
    }
    sink(a.c_str());
    if (!b.empty()) sink(b.c_str());
}

std::string RealtimeGrants::report() {
    std::lock_guard<std::mutex> g(logM_);
    return line2_.empty() ? line1_ : line1_ + "; " + line2_;
}

bool RealtimeGrants::idle(int timeoutMs) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return queue_.empty() && sending_ == 0; });
}

}  // namespace sonorix::platform::lnx
