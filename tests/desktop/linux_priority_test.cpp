// Linux priorities: a class sets a base nice for every thread of the
// process, raised threads sit 2 below it and keep that boost across class
// changes, and a refusal by the system is reported as false.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/kernel/linux_kernel.h"

namespace sonorix::platform::lnx {
namespace {

// Nice is kept per thread on Linux, so the checks need the kernel's thread id, which getpriority
// accepts where a process id would name only the main thread.
pid_t tid() { return pid_t(syscall(SYS_gettid)); }

int niceOf(pid_t t) {
    // -1 is a legal nice value as well as getpriority's error return, so errno, cleared first, is
    // what tells the two apart.
    errno = 0;
    int n = getpriority(PRIO_PROCESS, id_t(t));
    EXPECT_EQ(errno, 0) << "getpriority " << t;
    return n;
}

// Threads that park until released, optionally raising themselves first.
class Parked {
public:
    // Returns only after every thread has recorded its id, and thus finished its raise, so tests
    // may then read the id lists and raiseOk without the lock. With plain 2 and raised 2, threads
    // 0 and 1 stay plain while 2 and 3 raise themselves.
    Parked(LinuxKernel& k, int plain, int raised) {
        for (int i = 0; i < plain + raised; ++i) {
            bool raise = i >= plain;
            threads_.emplace_back([this, &k, raise] {
                pid_t me = tid();
                bool ok = raise ? k.raiseThreadAboveNormal() : true;
                {
                    std::lock_guard<std::mutex> g(m_);
                    (raise ? raisedTids : plainTids).push_back(me);
                    // One failed raise keeps this false, whatever later threads report.
                    raiseOk = raiseOk && ok;
                }
                cv_.notify_all();
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [this] { return released_; });
            });
        }
        std::unique_lock<std::mutex> g(m_);
        // The predicate is tested before sleeping, so threads that registered and notified earlier
        // are still counted.
        cv_.wait(g, [&] { return int(plainTids.size() + raisedTids.size()) == plain + raised; });
    }
    // The flag changes under the mutex so that a thread about to sleep cannot miss it. Joining
    // here, in the body, ends the threads before the mutex and condition variable they use are
    // destroyed.
    ~Parked() {
        {
            std::lock_guard<std::mutex> g(m_);
            released_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    // Filled in the order the threads get the lock, not the order they were created.
    std::vector<pid_t> plainTids, raisedTids;
    bool raiseOk = true;

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<std::thread> threads_;
};

class LinuxPriority : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "raising priorities needs root; the refusal test covers the rest";
    }
    // Leave every thread of the test process at nice 0 again.
    void TearDown() override {
        // Runs even when SetUp skipped the test, hence the second check for root. The test's own
        // kernel object is gone by now, so a temporary one does the reset.
        if (geteuid() == 0) LinuxKernel().setPriorityClass(NORMAL_PRIORITY_CLASS);
    }
};

TEST_F(LinuxPriority, ClassSetsTheBaseOfEveryThread) {
    LinuxKernel k;
    Parked others(k, 3, 0);
    const struct {
        int32_t cls;
        int nice;
    } classes[] = {
        {HIGH_PRIORITY_CLASS, -10}, {NORMAL_PRIORITY_CLASS, 0}, {IDLE_PRIORITY_CLASS, 19},
        {BELOW_NORMAL_PRIORITY_CLASS, 5}, {ABOVE_NORMAL_PRIORITY_CLASS, -5}, {REALTIME_PRIORITY_CLASS, -20},
        {NORMAL_PRIORITY_CLASS, 0},
    };
    for (const auto& c : classes) {
        SCOPED_TRACE(c.cls);
        ASSERT_TRUE(k.setPriorityClass(c.cls));
        EXPECT_EQ(k.baseNice(), c.nice);
        EXPECT_EQ(niceOf(tid()), c.nice);
        for (pid_t t : others.plainTids) EXPECT_EQ(niceOf(t), c.nice);
    }
}

TEST_F(LinuxPriority, RaisedThreadsKeepTheirBoostAcrossClassChanges) {
    LinuxKernel k;
    ASSERT_TRUE(k.setPriorityClass(NORMAL_PRIORITY_CLASS));
    Parked threads(k, 2, 2);
    ASSERT_TRUE(threads.raiseOk);
    for (pid_t t : threads.raisedTids) EXPECT_EQ(niceOf(t), -2);

    ASSERT_TRUE(k.setPriorityClass(HIGH_PRIORITY_CLASS));
    for (pid_t t : threads.raisedTids) EXPECT_EQ(niceOf(t), -12);
    for (pid_t t : threads.plainTids) EXPECT_EQ(niceOf(t), -10);

    ASSERT_TRUE(k.setPriorityClass(IDLE_PRIORITY_CLASS));
    for (pid_t t : threads.raisedTids) EXPECT_EQ(niceOf(t), 17);
    for (pid_t t : threads.plainTids) EXPECT_EQ(niceOf(t), 19);

    ASSERT_TRUE(k.setPriorityClass(REALTIME_PRIORITY_CLASS));  // -22 is clamped to -20
    for (pid_t t : threads.raisedTids) EXPECT_EQ(niceOf(t), -20);

    ASSERT_TRUE(k.setPriorityClass(NORMAL_PRIORITY_CLASS));
    // Shows that the boost survives the clamp: shifting the clamped -20 by the base's change of 20
    // would give 0, not -2.
    for (pid_t t : threads.raisedTids) EXPECT_EQ(niceOf(t), -2);
    for (pid_t t : threads.plainTids) EXPECT_EQ(niceOf(t), 0);
}

TEST_F(LinuxPriority, AValueThatIsNoClassChangesNothing) {
    LinuxKernel k;
    // Starting from a base other than 0 makes a wrongful reset to normal visible.
    ASSERT_TRUE(k.setPriorityClass(HIGH_PRIORITY_CLASS));
    for (int32_t v : {-1, 0, 1, 0x100000, 0x7FFFFFFF}) {
        SCOPED_TRACE(v);
        EXPECT_FALSE(k.setPriorityClass(v));
        EXPECT_EQ(niceOf(tid()), -10);
        EXPECT_EQ(k.baseNice(), -10);
    }
}

TEST_F(LinuxPriority, ClassChangesRacingWithRaisesLeaveEveryThreadConsistent) {
    LinuxKernel k;
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int i = 0; i < 200; ++i)
            k.setPriorityClass(i % 2 ? HIGH_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS);
        // Fixes the final class, so the expected values don't depend on how the loop interleaved
        // with the raises.
        k.setPriorityClass(HIGH_PRIORITY_CLASS);
        stop = true;
    });
    Parked threads(k, 0, 4);
    changer.join();
    // Every raise happened before the last class change, or after it with
    // the new base: either way the raised threads sit at -12 now.
    ASSERT_TRUE(threads.raiseOk);
    for (pid_t t : threads.raisedTids) EXPECT_EQ(niceOf(t), -12);
    EXPECT_EQ(niceOf(tid()), -10);
}

// Runs body in a child process stripped of the right to raise priorities
// (RLIMIT_NICE niceLimit: nice values down to 20 - niceLimit stay allowed)
// and returns its exit status.
template <class F>
int unprivileged(F body, rlim_t niceLimit = 0) {
    pid_t pid = fork();
    if (pid == 0) {
        rlimit lim{niceLimit, niceLimit};
        if (setrlimit(RLIMIT_NICE, &lim) != 0) _exit(101);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(LinuxPriorityRefused, RefusalsAreReportedAsFalse) {
    int rc = unprivileged([] {
        LinuxKernel k;
        int fails = 0;
        pid_t me = pid_t(syscall(SYS_gettid));
        if (k.setPriorityClass(HIGH_PRIORITY_CLASS)) fails |= 1;   // nice -10: refused
        if (getpriority(PRIO_PROCESS, id_t(me)) != 0) fails |= 2;  // and left alone
        if (k.raiseThreadAboveNormal()) fails |= 4;                // nice -2: refused
        return fails;
    });
    EXPECT_EQ(rc, 0) << "bit mask of failed checks";
}

// A drop below normal that the process could never undo is refused and
// leaves every thread's nice as it was; where RLIMIT_NICE lets the process
// come back, the drop is made and undone.
TEST(LinuxPriorityRefused, DropsThatCannotBeUndoneAreRefused) {
    struct Case {
        int32_t cls;
        int nice;
        rlim_t niceLimit;
        bool dropped;
    } cases[] = {
        {BELOW_NORMAL_PRIORITY_CLASS, 5, 0, false},
        {IDLE_PRIORITY_CLASS, 19, 0, false},
        {BELOW_NORMAL_PRIORITY_CLASS, 5, 20, true},  // 20: back down to nice 0 allowed
        {IDLE_PRIORITY_CLASS, 19, 20, true},
        {IDLE_PRIORITY_CLASS, 19, 19, false},  // 19: nice 1 is as low as it may go
    };
    int untestable = 0;
    for (const Case& c : cases) {
        int rc = unprivileged(
            [&c] {
                LinuxKernel k;
                int fails = 0;
                pid_t me = pid_t(syscall(SYS_gettid));
                std::atomic<pid_t> other{0};
                std::atomic<bool> done{false};
                std::thread t([&] {
                    other = pid_t(syscall(SYS_gettid));
                    while (!done) std::this_thread::yield();
                });
                while (other == 0) std::this_thread::yield();
                if (k.setPriorityClass(c.cls) != c.dropped) fails |= 1;
                int expect = c.dropped ? c.nice : 0;
                if (getpriority(PRIO_PROCESS, id_t(me)) != expect) fails |= 2;
                if (getpriority(PRIO_PROCESS, id_t(other.load())) != expect) fails |= 4;
                if (k.baseNice() != expect) fails |= 8;
                if (!k.setPriorityClass(NORMAL_PRIORITY_CLASS)) fails |= 16;  // back, or never left
                if (getpriority(PRIO_PROCESS, id_t(me)) != 0) fails |= 32;
                done = true;
                t.join();
                return fails;
            },
            c.niceLimit);
        // Raising RLIMIT_NICE needs CAP_SYS_RESOURCE, which some containers
        // take even from root: those rows cannot be set up there.
        if (rc == 101 && c.niceLimit > 0) {
            ++untestable;
            continue;
        }
        EXPECT_EQ(rc, 0) << "class " << c.cls << " with RLIMIT_NICE " << c.niceLimit << ": bit mask of failed checks";
    }
    if (untestable > 0) std::printf("%d rows need CAP_SYS_RESOURCE to raise RLIMIT_NICE: not run\n", untestable);
}

}  // namespace
}  // namespace sonorix::platform::lnx
