#include "platform/linux/kernel/linux_kernel.h"

#include <dirent.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/linux/linux_services.h"

namespace sonorix::platform::lnx {

namespace {

// Needed at the top end: a raised thread under the realtime class would get -20 - 2 = -22, which
// becomes -20, the same as its unraised neighbours.
int clampNice(int n) { return std::clamp(n, -20, 19); }

pid_t currentTid() { return pid_t(syscall(SYS_gettid)); }

// The threads of this process, from /proc/self/task. False when the list
// cannot be read.
bool listThreads(std::vector<pid_t>* tids) {
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return false;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long tid = std::strtol(e->d_name, &end, 10);
        // Takes whole positive numbers only, which drops the "." and ".." entries.
        if (end != e->d_name && *end == '\0' && tid > 0) tids->push_back(pid_t(tid));
    }
    closedir(d);
    return true;
}

// setpriority for one thread: 0 done, ESRCH gone meanwhile, else the errno.
int setThreadNice(pid_t tid, int nice) {
    if (setpriority(PRIO_PROCESS, id_t(tid), nice) == 0) return 0;
    return errno != 0 ? errno : EPERM;
}

bool threadNice(pid_t tid, int* nice) {
    // -1 is a valid nice as well as getpriority's error value, so errno is cleared first to tell
    // the two apart.
    errno = 0;
    int n = getpriority(PRIO_PROCESS, id_t(tid));
    if (n == -1 && errno != 0) return false;
    *nice = n;
    return true;
}

}  // namespace

LinuxKernel::LinuxKernel() {
    int n = 0;
    base_ = threadNice(getpid(), &n) ? n : 0;
}

bool LinuxKernel::niceOfClass(int32_t priorityClass, int* nice) {
    switch (priorityClass) {
        case IDLE_PRIORITY_CLASS: *nice = 19; return true;
        case BELOW_NORMAL_PRIORITY_CLASS: *nice = 5; return true;
        case NORMAL_PRIORITY_CLASS: *nice = 0; return true;
        case ABOVE_NORMAL_PRIORITY_CLASS: *nice = -5; return true;
        case HIGH_PRIORITY_CLASS: *nice = -10; return true;
        case REALTIME_PRIORITY_CLASS: *nice = -20; return true;
        default: return false;
    }
}

int LinuxKernel::baseNice() {
    std::lock_guard<std::mutex> g(m_);
    return base_;
}

bool LinuxKernel::setPriorityClass(int32_t priorityClass) {
    int base = 0;
    if (!niceOfClass(priorityClass, &base)) return false;
    std::lock_guard<std::mutex> g(m_);
    // A drop that could not be undone is refused before any thread changes.
    if (base > base_ && !mayReachNice(raised_.empty() ? base_ : clampNice(base_ - kRaiseOffset))) return false;
    std::vector<pid_t> tids;
    if (!listThreads(&tids)) return false;
    // Forget raised threads that have ended.
    std::erase_if(raised_, [&](pid_t t) { return std::find(tids.begin(), tids.end(), t) == tids.end(); });

    struct Changed {
        pid_t tid;
        int before;
    };
    std::vector<Changed> changed;
    bool refused = false;
    for (pid_t tid : tids) {
        bool isRaised = std::find(raised_.begin(), raised_.end(), tid) != raised_.end();
        int before = 0;
        if (!threadNice(tid, &before)) continue;  // ended meanwhile
        int rc = setThreadNice(tid, clampNice(base - (isRaised ? kRaiseOffset : 0)));
        if (rc == 0) {
            changed.push_back({tid, before});
        } else if (rc != ESRCH) {
            refused = true;
            break;
        }
    }
    if (refused) {
        for (const Changed& c : changed) setThreadNice(c.tid, c.before);
        return false;
    }
    base_ = base;
    return true;
}

bool LinuxKernel::raiseThreadAboveNormal() {
    std::lock_guard<std::mutex> g(m_);
    pid_t tid = currentTid();
    int nice = clampNice(base_ - kRaiseOffset);
    if (setThreadNice(tid, nice) != 0) {
        // Refused (an ordinary user): rtkit may raise the nice of a thread
        // it cannot make real-time, a Java one included. Asked in the
        // background; the answer to the caller stays the system's.
        processGrants().raiseNice(tid, nice);
        return false;
    }
    if (std::find(raised_.begin(), raised_.end(), tid) == raised_.end()) raised_.push_back(tid);
    return true;
}

bool LinuxKernel::mayReachNice(int nice) {
    __user_cap_header_struct hdr{};
    hdr.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &hdr, data) == 0 &&
        (data[CAP_SYS_NICE / 32].effective & (1u << (CAP_SYS_NICE % 32))) != 0)
        return true;
    // RLIMIT_NICE n allows nice values down to 20 - n.
    rlimit l{};
    if (getrlimit(RLIMIT_NICE, &l) != 0) return false;
    rlim_t need = rlim_t(20 - clampNice(nice));
    return l.rlim_cur == RLIM_INFINITY || l.rlim_cur >= need;
}

void LinuxKernel::setAudioThreadLog(LogSink sink) { processGrants().setLog(sink); }

Kernel* makeKernel() { return new LinuxKernel; }

}  // namespace sonorix::platform::lnx
