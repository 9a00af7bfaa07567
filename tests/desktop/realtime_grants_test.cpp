// Real-time audio threads for an ordinary user, against a real rtkit on a
// private system bus (scripts/servers/rtkit.sh): each case runs in a child
// that has dropped to nobody with RLIMIT_RTPRIO 0, so only rtkit (itself, or
// through the realtime portal) can grant. Granted: the thread runs SCHED_RR
// within rtkit's limits. Absent, refused,
// stopped: the thread keeps its policy, asking never waits, and a thread
// that ends while its request is out waits at most the calls' time-outs.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/kernel/linux_kernel.h"
#include "platform/linux/kernel/realtime.h"

namespace sonorix::platform::lnx {
namespace {

using Clock = std::chrono::steady_clock;

std::string env(const char* v) {
    const char* s = std::getenv(v);
    return s ? s : "";
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

enum Fail {
    kAskWaited = 1,
    kNoAnswer = 2,
    kPolicy = 4,
    kRtTime = 8,
    kEndWaited = 16,
    kReport = 32,
    kSetup = 64,
};

struct Case {
    const char* name;
    const char* bus;  // variable with the system bus address, or null: none
    bool refuse;
    bool stopRtkit;
    bool granted;
    const char* reportHas;
    bool endAtOnce;  // end the thread while its request is out
    const char* session = nullptr;  // variable with the session bus (the portal), or null: none
};

// In a child as nobody: one thread asks, and the outcome is checked.
int runCase(const Case& c) {
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0) return kSetup;
    if (setgid(65534) != 0 || setuid(65534) != 0) return kSetup;
    // A process that changed its user is not dumpable: its /proc entries
    // stay root's, and the portal, which reads them to know its caller,
    // refuses. A process started as the user (every real caller) is.
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (c.bus) setenv("DBUS_SYSTEM_BUS_ADDRESS", env(c.bus).c_str(), 1);
    else setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    if (c.session) setenv("DBUS_SESSION_BUS_ADDRESS", env(c.session).c_str(), 1);
    else setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session_bus", 1);  // no portal

    int fails = 0;
    RealtimeGrants grants;
    std::mutex m;
    std::condition_variable cv;
    bool asked = false, release = false;
    pid_t tid = 0;
    double askMs = 0, endMs = 0;
    std::thread audio([&] {
        pid_t me = pid_t(syscall(SYS_gettid));
        auto t0 = Clock::now();
        grants.threadStarted(me);
        askMs = msSince(t0);
        {
            std::unique_lock<std::mutex> g(m);
            tid = me;
            asked = true;
            cv.notify_all();
            cv.wait(g, [&] { return release; });
        }
        auto t1 = Clock::now();
        grants.threadEnded(me);
        endMs = msSince(t1);
    });
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return asked; });
    }
    if (askMs > 50) fails |= kAskWaited;
    if (!c.endAtOnce) {
        // Every answer comes within the calls' time-outs.
        if (!grants.idle(3000)) fails |= kNoAnswer;
        bool rr = (sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK) == SCHED_RR;
        if (rr != c.granted) fails |= kPolicy;
        if (c.granted) {
            sched_param p{};
            rlimit rt{};
            if (sched_getparam(tid, &p) != 0 || p.sched_priority < 1 || p.sched_priority > 20) fails |= kPolicy;
            if (getrlimit(RLIMIT_RTTIME, &rt) != 0 || rt.rlim_max > 200000) fails |= kRtTime;
        }
    }
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
    }
    cv.notify_all();
    audio.join();
    // Three calls of 300 ms at most are out when the thread ends.
    if (endMs > 3 * RealtimeGrants::kCallTimeoutMs + 400) fails |= kEndWaited;
    if (!c.endAtOnce && grants.report().find(c.reportHas) == std::string::npos) fails |= kReport;
    std::printf("%s: asked in %.2f ms, ended in %.1f ms; %s\n", c.name, askMs, endMs, grants.report().c_str());
    std::fflush(stdout);
    return fails;
}

void answer(const char* text) {
    std::ofstream(env("SONORIX_RTKIT_ANSWER")) << text << "\n";
}

TEST(RealtimeGrants, OrdinaryUserThroughRtkit) {
    if (env("SONORIX_RTKIT_BUS").empty()) GTEST_SKIP() << "no rtkit bus (scripts/servers/rtkit.sh)";
    if (geteuid() != 0) GTEST_SKIP() << "the cases drop from root to nobody";
    pid_t rtkit = pid_t(std::atoi(env("SONORIX_RTKIT_PID").c_str()));
    const Case cases[] = {
        {"granted", "SONORIX_RTKIT_BUS", false, false, true, "by rtkit", false},
        {"no system bus", nullptr, false, false, false, "not real-time", false},
        {"rtkit absent", "SONORIX_RTKIT_NONE_BUS", false, false, false, "ServiceUnknown", false},
        {"refused", "SONORIX_RTKIT_BUS", true, false, false, "rtkit", false},
        {"rtkit stopped", "SONORIX_RTKIT_BUS", false, true, false, "NoReply", false},
        {"rtkit stopped, thread ends at once", "SONORIX_RTKIT_BUS", false, true, false, "", true},
        // No rtkit of its own: the realtime portal asks it.
        {"portal", "SONORIX_RTKIT_NONE_BUS", false, false, true, "by the realtime portal", false, "SONORIX_PORTAL_BUS"},
    };
    for (const Case& c : cases) {
        if (c.session && env(c.session).empty()) {
            std::printf("%s: no portal (xdg-desktop-portal not installed): not run\n", c.name);
            continue;
        }
        if (c.refuse) answer("no");
        if (c.stopRtkit) {
            ASSERT_EQ(kill(rtkit, SIGSTOP), 0);
        }
        std::fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) _exit(runCase(c));
        int status = 0;
        waitpid(pid, &status, 0);
        if (c.stopRtkit) kill(rtkit, SIGCONT);
        if (c.refuse) answer("yes");
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.name << ": bit mask of failed checks";
    }
}

// A Java thread is never made real-time; where its own raise is refused,
// rtkit raises its nice instead (MakeThreadHighPriority), in the background.
TEST(RealtimeGrants, RefusedRaiseOfAJavaThreadGoesThroughRtkit) {
    if (env("SONORIX_RTKIT_BUS").empty()) GTEST_SKIP() << "no rtkit bus (scripts/servers/rtkit.sh)";
    if (geteuid() != 0) GTEST_SKIP() << "the case drops from root to nobody";
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        rlimit none{0, 0};
        if (setrlimit(RLIMIT_NICE, &none) != 0 || setrlimit(RLIMIT_RTPRIO, &none) != 0) _exit(kSetup);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(kSetup);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", env("SONORIX_RTKIT_BUS").c_str(), 1);
        int fails = 0;
        const int base = getpriority(PRIO_PROCESS, 0);  // the raise is relative: CI may run niced
        std::thread java([&] {
            LinuxKernel k;
            pid_t me = pid_t(syscall(SYS_gettid));
            auto t0 = Clock::now();
            if (k.raiseThreadAboveNormal()) fails |= 1;  // the system refuses nice -2
            if (msSince(t0) > 50) fails |= kAskWaited;
            if (!processGrants().idle(3000)) fails |= kNoAnswer;
            if (getpriority(PRIO_PROCESS, id_t(me)) != base - LinuxKernel::kRaiseOffset) fails |= kPolicy;
            if ((sched_getscheduler(me) & ~SCHED_RESET_ON_FORK) != SCHED_OTHER) fails |= kPolicy;
        });
        java.join();
        _exit(fails);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit mask of failed checks";
}

}  // namespace
}  // namespace sonorix::platform::lnx
