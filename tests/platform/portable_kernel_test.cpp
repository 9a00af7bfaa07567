#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/portable/portable_kernel.h"

using namespace sonorix::platform;
using Clock = std::chrono::steady_clock;

namespace {

long msSince(Clock::time_point t0) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

}  // namespace

TEST(PortableKernel, NamedEventsAreSharedUntilTheLastClose) {
    PortableKernel k;
    int before = PortableKernel::namedEventCount();
    EventHandle a = k.createEvent("VLVoIPAudioRead", true, false);
    EventHandle b = k.createEvent("VLVoIPAudioRead", true, false);
    EventHandle other = k.createEvent("Global\\VLVoIP", true, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    // Two more, not three, because the event created twice counts once.
    EXPECT_EQ(PortableKernel::namedEventCount(), before + 2);

    k.setEvent(a);
    EXPECT_EQ(k.waitEvent(b, 0), WAIT_OBJECT_0);
    EXPECT_EQ(k.waitEvent(b, 0), WAIT_OBJECT_0);  // manual reset stays signalled
    k.resetEvent(b);
    EXPECT_EQ(k.waitEvent(a, 10), WAIT_TIMEOUT);

    // The first close leaves the shared event alive for its other holder; it goes with the second
    // close.
    k.closeEvent(a);
    EXPECT_EQ(PortableKernel::namedEventCount(), before + 2);
    k.closeEvent(b);
    k.closeEvent(other);
    EXPECT_EQ(PortableKernel::namedEventCount(), before);
    // A fresh event of the same name starts unsignalled.
    EventHandle c = k.createEvent("VLVoIPAudioRead", true, false);
    EXPECT_EQ(k.waitEvent(c, 0), WAIT_TIMEOUT);
    k.closeEvent(c);
}

TEST(PortableKernel, WaitsWakeOnSignalAndTimeOut) {
    PortableKernel k;
    EventHandle e = k.createEvent(nullptr, true, false);
    auto t0 = Clock::now();
    EXPECT_EQ(k.waitEvent(e, 60), WAIT_TIMEOUT);
    EXPECT_GE(msSince(t0), 55);

    // The delay gives the wait below time to begin. If the set came first the wait would still
    // succeed, since a manual-reset event stays signalled.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        k.setEvent(e);
    });
    t0 = Clock::now();
    EXPECT_EQ(k.waitEvent(e, 5000), WAIT_OBJECT_0);
    // Far below the 5000 ms limit, so the set and not the timeout ended the wait.
    EXPECT_LT(msSince(t0), 2000);
    setter.join();

    // Auto-reset and signalled from the start: the first wait takes the signal and the second
    // finds none.
    EventHandle autoReset = k.createEvent(nullptr, false, true);
    EXPECT_EQ(k.waitEvent(autoReset, 0), WAIT_OBJECT_0);
    EXPECT_EQ(k.waitEvent(autoReset, 0), WAIT_TIMEOUT);
    k.closeEvent(autoReset);
    k.closeEvent(e);
    EXPECT_EQ(k.waitEvent(nullptr, 0), WAIT_FAILED);
    EXPECT_NE(k.lastError(), 0u);
}

TEST(PortableKernel, AnAbandonedThreadRunsOnAfterItsHandleIsClosed) {
    PortableKernel k;
    static std::atomic<int> stage{0};
    stage = 0;
    ThreadHandle t = k.createThread(
        [](void*) {
            // The thread outlives its waiter's time-out.
            std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the work under test, not a wait
            stage = 1;
            stage.notify_all();
        },
        nullptr);
    ASSERT_NE(t, nullptr);
    auto t0 = Clock::now();
    EXPECT_EQ(k.waitThread(t, 30), WAIT_TIMEOUT);
    EXPECT_LT(msSince(t0), 600);  // its own time-out, not the thread's 800 ms
    k.closeThread(t);
    stage.wait(0);  // the abandoned thread still runs to its end
    EXPECT_EQ(stage.load(), 1);

    ThreadHandle quick = k.createThread([](void*) { stage = 2; }, nullptr);
    EXPECT_EQ(k.waitThread(quick, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(stage.load(), 2);
    k.closeThread(quick);
}

TEST(PortableKernel, TickCountsMillisecondsAndSleepWaits) {
    PortableKernel k;
    uint32_t a = k.tickCount();
    k.sleep(30);
    uint32_t b = k.tickCount();
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 gives 32.
    EXPECT_GE(uint32_t(b - a), 25u);
    EXPECT_LT(uint32_t(b - a), 2000u);
    k.sleep(0);  // a yield
}

// Every thread waiting on a manual-reset event when it is set is released,
// even when the event is reset at once, before the waiters get to run; a wait
// that begins after the reset still sleeps. And one set releases many.
TEST(PortableKernel, ASetReleasesEveryThreadWaitingThenEvenIfResetAtOnce) {
    PortableKernel k;
    EventHandle e = k.createEvent(nullptr, true, false);
    constexpr int kWaiters = 8;
    struct Case {
        const char* what;
        bool resetAtOnce;
        bool resetFromAnotherThread;
    };
    const Case cases[] = {
        {"set, reset at once by the setter", true, false},
        {"set, reset at once by another thread", true, true},
        {"one set, never reset", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> released{0}, timedOut{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < kWaiters; ++i)
            waiters.emplace_back([&] {
                // Bounded so that a missed set shows as a failure, not a hang.
                (k.waitEvent(e, 1000) == WAIT_OBJECT_0 ? released : timedOut).fetch_add(1);
            });
        while (PortableKernel::waitingCount(e) < kWaiters) std::this_thread::yield();

        std::atomic<bool> go{false};
        std::thread resetter;
        if (c.resetFromAnotherThread)
            resetter = std::thread([&] {
                while (!go.load()) {
                }
                k.resetEvent(e);
            });
        // The set comes before go turns true, so the other thread's reset cannot run first and
        // leave the event signalled.
        k.setEvent(e);
        if (c.resetFromAnotherThread)
            go = true, resetter.join();
        else if (c.resetAtOnce)
            k.resetEvent(e);
        for (auto& t : waiters) t.join();
        EXPECT_EQ(released.load(), kWaiters);
        EXPECT_EQ(timedOut.load(), 0);
        EXPECT_EQ(k.waitEvent(e, 0), c.resetAtOnce ? WAIT_TIMEOUT : WAIT_OBJECT_0);
        // The case without a reset leaves the event signalled, which would let the late wait below
        // through.
        k.resetEvent(e);
    }
    // A late waiter does not see a set it did not wait through.
    EXPECT_EQ(k.waitEvent(e, 20), WAIT_TIMEOUT);
    k.closeEvent(e);
}

// An auto-reset event still releases one waiter per set.
TEST(PortableKernel, AnAutoResetSetReleasesOneWaiter) {
    PortableKernel k;
    EventHandle e = k.createEvent(nullptr, false, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            // The two waiters that are not released end by this limit, so the joins below return.
            if (k.waitEvent(e, 300) == WAIT_OBJECT_0) released.fetch_add(1);
        });
    while (PortableKernel::waitingCount(e) < 3) std::this_thread::yield();
    k.setEvent(e);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(k.waitEvent(e, 0), WAIT_TIMEOUT);
    k.closeEvent(e);
}
