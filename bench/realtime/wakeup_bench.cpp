// Wake-up lateness of a 10 ms audio-like thread as an ordinary user, with
// and without the real-time grant the library asks for its audio threads
// (rtkit on DBUS_SYSTEM_BUS_ADDRESS, e.g. scripts/servers/rtkit.sh), with
// BUSY busy loops pinned to the same core. Run as root: each row runs in a
// child that drops to nobody (RLIMIT_RTPRIO 0, so only rtkit can grant).
//
//   wakeup_bench [SECONDS [BUSY]]     (defaults 10 s, 4 busy loops)
//
// Prints per row: wake-ups, lateness p50 / p99 / p99.9 / max in ms, and the
// policy the thread ran under.
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/kernel/realtime.h"

namespace {

using sonorix::platform::lnx::RealtimeGrants;

constexpr long kPeriodNs = 10'000'000;

long ns(const timespec& t) { return t.tv_sec * 1'000'000'000L + t.tv_nsec; }

void pin(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

int row(bool grant, int seconds, int busy, int cpu) {
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 1;
    std::atomic<bool> stop{false};
    std::vector<std::thread> loads;
    for (int i = 0; i < busy; ++i)
        loads.emplace_back([&] {
            pin(cpu);
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    RealtimeGrants grants;
    std::vector<double> late;
    std::string policy;
    std::thread audio([&] {
        pin(cpu);
        if (grant) {
            grants.threadStarted(pid_t(syscall(SYS_gettid)));
            grants.idle(3000);
        }
        policy = (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_RR ? "SCHED_RR" : "SCHED_OTHER";
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        long n = long(seconds) * 1'000'000'000L / kPeriodNs;
        late.reserve(size_t(n));
        for (long i = 0; i < n; ++i) {
            long t = ns(next) + kPeriodNs;
            next.tv_sec = t / 1'000'000'000L;
            next.tv_nsec = t % 1'000'000'000L;
            // The sleep is the behaviour measured: a block-sized wait.
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            late.push_back(double(ns(now) - t) / 1e6);
        }
        if (grant) grants.threadEnded(pid_t(syscall(SYS_gettid)));
    });
    audio.join();
    stop = true;
    for (auto& t : loads) t.join();
    std::sort(late.begin(), late.end());
    auto at = [&](double q) { return late[std::min(late.size() - 1, size_t(q * double(late.size())))]; };
    std::printf("| %s | %d | %zu | %.3f | %.3f | %.3f | %.3f | %s |\n", grant ? "rtkit grant" : "no grant", busy,
                late.size(), at(0.5), at(0.99), at(0.999), late.back(), policy.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    int busy = argc > 2 ? std::atoi(argv[2]) : 4;
    int cpu = sched_getcpu();
    std::printf("| thread | busy loops on its core | wake-ups | p50 ms | p99 ms | p99.9 ms | max ms | policy |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (bool grant : {false, true}) {
        pid_t pid = fork();
        if (pid == 0) _exit(row(grant, seconds, busy, cpu));
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "row failed\n");
    }
    return 0;
}
