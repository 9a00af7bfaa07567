// Close with its bounded workers, hung drivers, destruction and priority.
#include <atomic>
#include <thread>

#include "play_fixture.h"
#include "tests/support/gate_kernel.h"

using namespace sonorix;
using namespace sonorix::platform;
using sonorix::testing::PlaybackTest;

namespace {

constexpr uint32_t kForever = sim::SimWaveOut::kForever;

// The simulated kernel, counting (or refusing) the threads it starts.
class CountingKernel : public sim::SimKernel {
public:
    std::atomic<int> started{0};
    std::atomic<bool> refuse{false};
    ThreadHandle createThread(ThreadJob job, void* arg) override {
        if (refuse) return nullptr;
        ++started;
        return SimKernel::createThread(job, arg);
    }
};

// Never destroyed: an abandoned worker may still use it after its test.
CountingKernel& countingKernel() {
    static auto* k = new CountingKernel;
    return *k;
}

class CloseTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        kernel_.reset();
        kernel_.started = 0;
        kernel_.refuse = false;
        static const Backend b{&sim::waveIn(), &sim::waveOut(), &sim::mixer(), &countingKernel(),
                               &sim::desktop(), &sim::gateway()};
        installBackend(&b);
    }
    void TearDown() override {
        PlaybackTest::TearDown();
        installBackend(nullptr);
    }
    CountingKernel& kernel_ = countingKernel();
};

}  // namespace

TEST_F(CloseTest, CloseOfAPlayerThatIsNotOpenDoesNothing) {
    AudioPlay created(0);
    created.close();
    EXPECT_EQ(created.currentState(), PlayerState::Created);
    AudioPlay ready(1);
    ASSERT_EQ(ready.init(nullptr, 0, 8000, 1), 1);
    ready.close();
    EXPECT_EQ(ready.currentState(), PlayerState::Ready);
    auto p = openPlayer();
    p->close();
    int started = kernel_.started;
    EXPECT_EQ(started, 3);
    p->close();  // closed already
    EXPECT_EQ(kernel_.started, started);
    EXPECT_EQ(out().counters().resets, 1);
    EXPECT_EQ(out().counters().closes, 1);
}

TEST_F(CloseTest, NormalCloseIsQuickAndReturnsEverything) {
    auto p = openPlayer();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(writeBlock(*p), 1);
    int unprepares = out().counters().unprepares;
    double t = secondsOf([&] { p->close(); });
    EXPECT_LT(t, 1.0);
    EXPECT_EQ(p->currentState(), PlayerState::Ready);
    EXPECT_EQ(p->queueLength(), 0);
    EXPECT_EQ(p->facts().backlogScore, 0);
    auto c = out().counters();
    EXPECT_EQ(c.resets, 1);
    EXPECT_EQ(c.closes, 1);
    EXPECT_EQ(c.openStreams, 0);
    EXPECT_EQ(c.unprepares - unprepares, 5);  // the five blocks the reset returned done
    ASSERT_TRUE(out().waitQuiet());
    EXPECT_EQ(out().counters().closeDelivered, 1);
}

TEST_F(CloseTest, WorkersThatCannotStartAreSkipped) {
    auto p = openPlayer();
    ASSERT_EQ(writeBlock(*p), 1);
    kernel_.refuse = true;
    p->close();
    EXPECT_EQ(p->currentState(), PlayerState::Ready);
    EXPECT_EQ(p->queueLength(), 0);
    EXPECT_EQ(out().counters().closes, 0);
    kernel_.refuse = false;
    ASSERT_EQ(p->open(), 1);
    EXPECT_EQ(writeBlock(*p), 1);
}

TEST_F(CloseTest, AResetThatNeverReturnsCostsItsLimitAndTheDriverKeepsItsBlocks) {
    auto p = openPlayer();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(writeBlock(*p), 1);
    out().blockReset(kForever);
    double t = secondsOf([&] { p->close(); });
    EXPECT_EQ(p->currentState(), PlayerState::Ready);
    EXPECT_GE(t, 0.75);
    EXPECT_LT(t, 3.6 + 0.5);
    // The close was refused (five blocks still queued): the device lives on.
    EXPECT_EQ(out().counters().openStreams, 1);

    // The player goes away while the driver still holds its blocks; the
    // driver then plays them and reports them done.
    destroyAll();
    p.reset();
    out().release(5);
    ASSERT_TRUE(out().waitQuiet());
    EXPECT_EQ(out().counters().doneDelivered, 5);
    out().releaseBlocked();  // the abandoned reset finally runs
    ASSERT_TRUE(out().waitUntil([](const auto& c) { return c.resets == 1; }));
}

TEST_F(CloseTest, EverythingHangsAndCloseStillEndsWithinItsLimits) {
    out().playInstantly();
    auto p = openPlayer();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(writeBlock(*p), 1);
    ASSERT_TRUE(out().waitQuiet());  // all five played: done, to be unprepared
    out().blockReset(kForever);
    out().blockUnprepare(kForever);
    out().blockClose(kForever);
    double t = secondsOf([&] { p->close(); });
    EXPECT_EQ(p->currentState(), PlayerState::Ready);
    EXPECT_GE(t, 3.5);
    EXPECT_LT(t, 3.6 + 1.0);
    EXPECT_EQ(out().counters().blockedNow, 3);

    // The player is freed while its three workers are still stuck; when the
    // driver lets them go they finish against their own copies.
    destroyAll();
    p.reset();
    out().releaseBlocked();
    ASSERT_TRUE(out().waitUntil([](const auto& c) {
        return c.blockedNow == 0 && c.closes == 1 && c.closeDelivered == 1;
    }));
    // What is left of the workers (a few calls and pauses) ends meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(out().counters().openStreams, 0);
}

TEST_F(CloseTest, ReopenAfterAHungCloseLendsAFreshRing) {
    auto p = openPlayer();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(writeBlock(*p), 1);  // ring blocks 0 to 4
    out().blockReset(kForever);
    p->close();
    ASSERT_EQ(out().counters().openStreams, 1);  // the old device still holds five blocks
    out().blockReset(0);
    out().vanish(0);  // the old device stops playing; the reopen takes device 1
    ASSERT_EQ(p->open(), 1);
    // Around the whole ring: no header the old device holds is lent again.
    for (int i = 0; i < 95; ++i) {
        ASSERT_EQ(writeBlock(*p), 1) << i;
        if (p->queueLength() > 40) {
            out().release(20);
            ASSERT_TRUE(out().waitQuiet());
        }
    }
    EXPECT_EQ(out().counters().crossDevice, 0);
    // The old device's late notifications do not count against the new queue.
    int queued = p->queueLength();
    int done = out().counters().doneDelivered;
    out().releaseBlocked();
    ASSERT_TRUE(out().waitUntil([done](const auto& c) { return c.doneDelivered == done + 5; }));
    EXPECT_EQ(p->queueLength(), queued);
    EXPECT_EQ(p->currentState(), PlayerState::Playing);
}

TEST_F(CloseTest, DestructionClosesAPlayingPlayer) {
    {
        AudioPlay p(0);
        ASSERT_EQ(p.init(nullptr, 0, 8000, 1), 1);
        ASSERT_EQ(p.open(), 1);
        ASSERT_EQ(writeBlock(p), 1);
    }
    EXPECT_EQ(out().counters().closes, 1);
    EXPECT_EQ(out().counters().openStreams, 0);
}

TEST_F(CloseTest, PriorityReturnsToNormalOnlyWhenNothingIsActive) {
    auto a = openPlayer(0);
    auto b = openPlayer(1);
    ASSERT_EQ(writeBlock(*a), 1);
    ASSERT_EQ(writeBlock(*b), 1);
    ASSERT_EQ(g_settings.priorityClass.load(), HIGH_PRIORITY_CLASS);
    EXPECT_EQ(closePlayer(0), 1);
    EXPECT_EQ(g_settings.priorityClass.load(), HIGH_PRIORITY_CLASS);  // player 1 still plays
    EXPECT_EQ(kernel_.priorityCalls(), std::vector<int32_t>{HIGH_PRIORITY_CLASS});
    EXPECT_EQ(closePlayer(1), 1);
    EXPECT_EQ(g_settings.priorityClass.load(), NORMAL_PRIORITY_CLASS);
    EXPECT_EQ(kernel_.priorityCalls(), (std::vector<int32_t>{HIGH_PRIORITY_CLASS, NORMAL_PRIORITY_CLASS}));

    // A class the library did not set is left alone.
    g_settings.priorityClass = ABOVE_NORMAL_PRIORITY_CLASS;
    auto c = openPlayer(2);
    EXPECT_EQ(closePlayer(2), 1);
    EXPECT_EQ(g_settings.priorityClass.load(), ABOVE_NORMAL_PRIORITY_CLASS);
}

TEST_F(CloseTest, AfterCloseTheSlotStartsAfresh) {
    auto p = openPlayer(4);
    ASSERT_EQ(writeBlock(*p), 1);
    EXPECT_EQ(closePlayer(4), 1);
    EXPECT_EQ(peekPlayer(4), nullptr);
    auto q = getPlayer(4);
    EXPECT_NE(q, p);
    EXPECT_EQ(q->queueLength(), 0);
    EXPECT_EQ(q->speedupState(), 0);
    EXPECT_EQ(q->currentState(), PlayerState::Created);
}

TEST_F(CloseTest, AnOpenDuringACloseWaitsForItThenOpens) {
    auto p = openPlayer();
    out().blockClose(300);
    std::thread closer([&] { p->close(); });
    ASSERT_TRUE(out().waitUntil([](const auto& c) { return c.blockedNow == 1; }));
    EXPECT_EQ(p->currentState(), PlayerState::Closing);
    EXPECT_EQ(p->open(), 1);  // after the close has ended, not in its middle
    closer.join();
    EXPECT_EQ(p->currentState(), PlayerState::Playing);
    EXPECT_EQ(out().counters().closes, 1);
    EXPECT_EQ(out().counters().openStreams, 1);
    EXPECT_EQ(writeBlock(*p), 1);
}

// A close while another thread is inside an open: the close is not lost (nor
// waited for until a limit runs out); the open runs it as soon as it ends.
TEST_F(CloseTest, ACloseDuringAnOpenClosesThePlayerWhenTheOpenEnds) {
    auto p = getPlayer(0);
    ASSERT_EQ(p->init("", 0, 8000, 1), 1);
    sonorix::testing::GateInstalled gate;
    gate.kernel.gateNextTick();  // the open's first tick: held after it entered Opening
    std::atomic<int32_t> opened{0};
    sonorix::testing::whileHeld(
        gate.kernel, [&] { opened = p->open(); },
        [&] {
            EXPECT_EQ(p->currentState(), PlayerState::Opening);
            p->close();  // returns while the open is still held (before, it waited for it)
        });
    EXPECT_EQ(opened.load(), 1);
    EXPECT_EQ(p->currentState(), PlayerState::Ready);
    EXPECT_TRUE(out().waitUntil([](const auto& c) { return c.openStreams == 0; }));
    EXPECT_EQ(out().counters().closes, 1);
}

// An open right after such a close has returned: the close comes first, then
// the open opens (before, it answered "under way" or "already playing" and
// the close then took the device away).
TEST_F(CloseTest, AnOpenAfterACloseLeftToTheOpenerOpensOnceItHasRun) {
    auto p = getPlayer(0);
    ASSERT_EQ(p->init("", 0, 8000, 1), 1);
    sonorix::testing::GateInstalled gate;
    gate.kernel.gateNextTick();
    std::atomic<int32_t> first{0}, second{0};
    std::thread again;
    sonorix::testing::whileHeld(
        gate.kernel, [&] { first = p->open(); },
        [&] {
            p->close();
            again = std::thread([&] { second = p->open(); });
        });
    again.join();
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 1);
    EXPECT_EQ(p->currentState(), PlayerState::Playing);
    EXPECT_EQ(out().counters().closes, 1);
    EXPECT_EQ(out().counters().openStreams, 1);
    p->close();  // before the gate's kernel goes: the device calls it
    EXPECT_TRUE(out().waitQuiet());
}

TEST_F(CloseTest, AnOverrunningUnprepareWorkerStopsCallingTheDriver) {
    out().playInstantly();
    auto p = openPlayer();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(writeBlock(*p), 1);
    ASSERT_TRUE(out().waitQuiet());
    out().blockUnprepare(2300);  // its first call outlives the 2000 ms limit
    double t = secondsOf([&] { p->close(); });
    EXPECT_GE(t, 1.95);
    EXPECT_LT(t, 2.8);
    EXPECT_EQ(out().counters().closes, 1);
    // The call in flight returns on the closed handle; no further call follows.
    ASSERT_TRUE(out().waitUntil([](const auto& c) { return c.blockedNow == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(out().counters().staleCalls, 1);
}
