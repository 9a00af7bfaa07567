// The write path on the simulated driver: every result code, the state
// re-checks, the queue accounting and the rate control on a device.
#include <thread>

#include "play_fixture.h"

using namespace sonorix;
using namespace sonorix::platform;
using sonorix::testing::PlaybackTest;

namespace {
constexpr uint32_t T = 5'000'000;
}

TEST_F(PlaybackTest, WriteCodesForStateAndLength) {
    AudioPlay created(0);
    EXPECT_EQ(writeBlock(created), -104);
    AudioPlay ready(1);
    ASSERT_EQ(ready.init(nullptr, 0, 8000, 1), 1);
    EXPECT_EQ(writeBlock(ready), -104);

    auto p = openPlayer();
    char buf[4000] = {};
    struct Case {
        const void* data;
        int32_t length;
        int32_t code;
    } cases[] = {{nullptr, 640, -103}, {buf, 0, -103}, {buf, -1, -103}, {buf, 4000, -103},
                 {buf, INT32_MAX, -103}, {buf, 1, 1}, {buf, 3999, 1}};
    int queued = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(p->write(c.data, c.length), c.code) << c.length;
        if (c.code == 1) ++queued;
        EXPECT_EQ(p->queueLength(), queued) << c.length;
    }
    EXPECT_EQ(out().counters().writes, 2);
    EXPECT_EQ(out().counters().bytesWritten, 4000);
}

TEST_F(PlaybackTest, WrittenBytesReachTheDriverInOrder) {
    auto p = openPlayer();
    ASSERT_EQ(writeBlock(*p, 320, 'a'), 1);
    EXPECT_EQ(out().lastWritten(), std::vector<uint8_t>(320, 'a'));
    ASSERT_EQ(writeBlock(*p, 3999, 'b'), 1);
    EXPECT_EQ(out().lastWritten(), std::vector<uint8_t>(3999, 'b'));
    EXPECT_EQ(p->facts().nextBlock, 2);
}

TEST_F(PlaybackTest, QueueHoldsAtMost88) {
    auto p = openPlayer();
    for (int i = 0; i < 88; ++i) ASSERT_EQ(writeBlock(*p), 1) << i;
    EXPECT_EQ(p->queueLength(), 88);
    EXPECT_EQ(writeBlock(*p), -105);
    EXPECT_EQ(p->queueLength(), 88);
    EXPECT_EQ(p->facts().nextBlock, 88);
    EXPECT_EQ(out().counters().writes, 88);
    // Once the driver has played some, writes go on around the ring.
    out().release(10);
    ASSERT_TRUE(out().waitQuiet());
    EXPECT_EQ(p->queueLength(), 78);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(writeBlock(*p), 1) << i;
    EXPECT_EQ(p->facts().nextBlock, 8);  // wrapped past 89
}

TEST_F(PlaybackTest, ABlockThatStaysBusyMakesTheWriteReopen) {
    out().playInstantly();
    auto p = openPlayer();
    out().stickNextBlock();
    ASSERT_EQ(writeBlock(*p), 1);  // ring block 0: played, but the driver keeps it
    for (int i = 1; i < 90; ++i) {
        ASSERT_TRUE(out().waitQuiet());
        ASSERT_EQ(writeBlock(*p), 1) << i;
    }
    ASSERT_TRUE(out().waitQuiet());
    size_t opens = out().openCalls().size();
    EXPECT_EQ(writeBlock(*p), -107);  // back at block 0
    EXPECT_EQ(p->currentState(), PlayerState::Playing);
    EXPECT_EQ(p->queueLength(), 0);
    EXPECT_EQ(out().openCalls().size(), opens + 1);
    EXPECT_EQ(out().counters().openStreams, 1);
    EXPECT_EQ(writeBlock(*p), 1);
}

TEST_F(PlaybackTest, DriverFailuresReopenThePlayer) {
    struct Case {
        bool prepare;  // else the write fails
        bool reopenFails;
        int32_t code;
        PlayerState stateAfter;
        int32_t nextWrite;
    } cases[] = {{true, false, -110, PlayerState::Playing, 1},
                 {false, false, -111, PlayerState::Playing, 1},
                 {true, true, -110, PlayerState::Ready, -104},
                 {false, true, -111, PlayerState::Ready, -104}};
    for (const auto& c : cases) {
        sim::resetAll();
        out().setDevices({"Speakers (USB Audio)", "Headphones (USB Audio)"});
        auto p = openPlayer();
        ASSERT_EQ(writeBlock(*p), 1);
        ASSERT_EQ(writeBlock(*p), 1);
        if (c.prepare)
            out().failPrepare(MMSYSERR_NOMEM);
        else
            out().failWrite(MMSYSERR_NOMEM);
        if (c.reopenFails) {
            out().failOpen(WAVE_MAPPER);
            out().failOpen(0);
        }
        int writesBefore = out().counters().writes;
        EXPECT_EQ(writeBlock(*p), c.code);
        EXPECT_EQ(p->currentState(), c.stateAfter);
        EXPECT_EQ(p->queueLength(), 0);
        EXPECT_EQ(out().counters().writes, writesBefore);  // the failed block is not played
        EXPECT_EQ(writeBlock(*p), c.nextWrite);
        destroyAll();
    }
}

TEST_F(PlaybackTest, ACloseDuringAWriteMakesItReturn121WithoutReopening) {
    auto p = openPlayer();
    ASSERT_EQ(writeBlock(*p), 1);
    out().blockUnprepare(300);  // the next write waits inside claimBlock
    int32_t code = 0;
    std::thread writer([&] { code = writeBlock(*p); });
    ASSERT_TRUE(out().waitUntil([](const auto& c) { return c.blockedNow == 1; }));
    size_t opens = out().openCalls().size();
    p->close();
    writer.join();
    EXPECT_EQ(code, -121);
    EXPECT_EQ(p->currentState(), PlayerState::Ready);
    EXPECT_EQ(out().openCalls().size(), opens);
    EXPECT_EQ(out().counters().openStreams, 0);
}

TEST_F(PlaybackTest, DoneWhileClosingLeavesTheQueueAlone) {
    auto p = openPlayer();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(writeBlock(*p), 1);
    out().blockUnprepare(400);  // keeps close in its unprepare step
    std::thread closer([&] { p->close(); });
    // The reset returns the three blocks, one WOM_DONE each, while Closing.
    ASSERT_TRUE(out().waitUntil([](const auto& c) { return c.doneDelivered == 3 && c.blockedNow == 1; }));
    EXPECT_EQ(p->currentState(), PlayerState::Closing);
    EXPECT_EQ(p->queueLength(), 3);
    closer.join();
    EXPECT_EQ(p->currentState(), PlayerState::Ready);
    EXPECT_EQ(p->queueLength(), 0);
}

TEST_F(PlaybackTest, QueueNeverGoesBelowZero) {
    auto p = openPlayer();
    out().injectDone(3);
    ASSERT_TRUE(out().waitQuiet());
    EXPECT_EQ(p->queueLength(), 0);
    ASSERT_EQ(writeBlock(*p), 1);
    out().injectDone(5);
    ASSERT_TRUE(out().waitQuiet());
    EXPECT_EQ(p->queueLength(), 0);
    ASSERT_EQ(writeBlock(*p), 1);
    EXPECT_EQ(p->queueLength(), 1);
}

TEST_F(PlaybackTest, ADoneReportedInsideTheWriteIsNotLost) {
    // A driver that reports the block done before waveOutWrite returns: the
    // queue must come back to 0, not stay one too high.
    out().setDoneInsideWrite(true);
    auto p = openPlayer();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(writeBlock(*p), 1);
        ASSERT_TRUE(out().waitQuiet());  // a winmm backend delivers it from its device thread
        EXPECT_EQ(p->queueLength(), 0) << i;
    }
}

TEST_F(PlaybackTest, FirstWriteRaisesPrioritiesOnceForThePlayersLife) {
    auto p = openPlayer();
    ASSERT_TRUE(out().waitQuiet());
    EXPECT_EQ(sim::kernel().threadRaises(), 1);  // WOM_OPEN
    ASSERT_EQ(writeBlock(*p), 1);
    EXPECT_EQ(sim::kernel().priorityCalls(), std::vector<int32_t>{HIGH_PRIORITY_CLASS});
    EXPECT_EQ(g_settings.priorityClass.load(), HIGH_PRIORITY_CLASS);
    EXPECT_EQ(sim::kernel().threadRaises(), 2);  // the writer
    out().release(1);
    ASSERT_TRUE(out().waitQuiet());
    EXPECT_EQ(sim::kernel().threadRaises(), 3);  // the first WOM_DONE
    for (int i = 0; i < 3; ++i) ASSERT_EQ(writeBlock(*p), 1);
    out().release(3);
    ASSERT_TRUE(out().waitQuiet());
    ASSERT_EQ(p->reopen(), 1);
    ASSERT_EQ(writeBlock(*p), 1);
    out().release(1);
    ASSERT_TRUE(out().waitQuiet());
    EXPECT_EQ(sim::kernel().threadRaises(), 3);
    // The reopen's close asked for normal (nothing else was active); the
    // reopened player does not ask for high again.
    EXPECT_EQ(sim::kernel().priorityCalls(), (std::vector<int32_t>{HIGH_PRIORITY_CLASS, NORMAL_PRIORITY_CLASS}));
}

// ---- the rate control on a device ----------------------------------------------

class SpeedUpTest : public PlaybackTest {
protected:
    void TearDown() override {
        sim::kernel().useRealTick();
        PlaybackTest::TearDown();
    }
    // Opens at tick T, writes until `queued` blocks are queued with the
    // hold-off measured from T, the last writes at T + elapsed.
    std::shared_ptr<AudioPlay> fill(int queued, uint32_t elapsed) {
        sim::kernel().setTick(T);
        auto p = openPlayer();
        for (int i = 0; i < 2 && i < queued; ++i) EXPECT_EQ(writeBlock(*p), 1);  // nearly empty: hold-off T
        sim::kernel().setTick(T + elapsed);
        while (p->queueLength() < queued) EXPECT_EQ(writeBlock(*p), 1);
        return p;
    }
};

TEST_F(SpeedUpTest, LongQueueSpeedsTheDeviceUpUntilItDrains) {
    auto p = fill(43, 1701);
    EXPECT_EQ(p->speedupState(), 0);  // no write has seen 43 yet
    EXPECT_EQ(writeBlock(*p), 1);
    EXPECT_EQ(p->speedupState(), 1);
    EXPECT_EQ(p->facts().backlogScore, 100);
    EXPECT_EQ(out().currentRate(), kRateFast);
    EXPECT_EQ(getPlayer(0)->speedupState(), 1);

    out().release(41);
    ASSERT_TRUE(out().waitQuiet());
    ASSERT_EQ(p->queueLength(), 3);
    sim::kernel().setTick(T + 9000);
    EXPECT_EQ(writeBlock(*p), 1);
    EXPECT_EQ(p->speedupState(), 0);
    EXPECT_EQ(p->facts().backlogScore, 20);
    EXPECT_EQ(p->facts().holdOffTick, T + 9000);
    EXPECT_EQ(out().currentRate(), kRateNormal);
    EXPECT_EQ(out().rateCalls(), (std::vector<uint32_t>{kRateFast, kRateNormal}));
}

TEST_F(SpeedUpTest, HoldOffMustBeExceeded) {
    auto p = fill(43, 1700);
    EXPECT_EQ(writeBlock(*p), 1);
    EXPECT_EQ(p->speedupState(), 0);
    EXPECT_TRUE(out().rateCalls().empty());
}

TEST_F(SpeedUpTest, SettingsAreReadAtEveryWrite) {
    auto p = fill(43, 1701);
    g_settings.speedUp = 0;
    EXPECT_EQ(writeBlock(*p), 1);
    EXPECT_EQ(p->speedupState(), 0);
    g_settings.jitterSize = 4;  // k = 1.3: 44 queued is not above 54.6
    g_settings.speedUp = 1;
    EXPECT_EQ(writeBlock(*p), 1);
    EXPECT_EQ(p->speedupState(), 0);
    g_settings.jitterSize = 3;
    EXPECT_EQ(writeBlock(*p), 1);
    EXPECT_EQ(p->speedupState(), 1);
}

TEST_F(SpeedUpTest, ARefusingDeviceSwitchesTheRateControlOffForGood) {
    out().refuseRate(true);
    auto p = fill(43, 1701);
    EXPECT_EQ(writeBlock(*p), 1);
    EXPECT_EQ(p->speedupState(), -1);
    EXPECT_EQ(p->facts().rateSupport, 0);
    EXPECT_EQ(out().rateCalls().size(), 1u);

    // Also after a reopen, and when the device would now accept.
    out().refuseRate(false);
    ASSERT_EQ(p->reopen(), 1);
    EXPECT_EQ(p->speedupState(), -1);
    sim::kernel().setTick(T + 100000);
    while (p->queueLength() < 60) ASSERT_EQ(writeBlock(*p), 1);
    EXPECT_EQ(p->speedupState(), -1);
    EXPECT_EQ(out().rateCalls().size(), 1u);
}

TEST_F(SpeedUpTest, ALeftoverSpeedUpEndsAtTheFirstWriteAfterReopen) {
    auto p = fill(43, 1701);
    ASSERT_EQ(writeBlock(*p), 1);
    ASSERT_EQ(p->speedupState(), 1);
    ASSERT_EQ(p->reopen(), 1);
    EXPECT_EQ(p->queueLength(), 0);
    EXPECT_EQ(p->speedupState(), 1);
    ASSERT_EQ(writeBlock(*p), 1);
    EXPECT_EQ(p->speedupState(), 0);
    EXPECT_EQ(out().rateCalls(), (std::vector<uint32_t>{kRateFast, kRateNormal}));
    EXPECT_EQ(out().currentRate(), kRateNormal);
}

