// A writer, the driver's callback and closes / reopens on other threads, all
// at once. Run under ThreadSanitizer as well (label tsan).
#include <atomic>
#include <set>
#include <thread>

#include "jni/in_call.h"
#include "play_fixture.h"

using namespace sonorix;
using sonorix::testing::PlaybackTest;

TEST_F(PlaybackTest, WriteCallbackAndCloseRace) {
    out().playInstantly();
    auto p = openPlayer(0);
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::atomic<int> unexpected{0};
    std::atomic<int> negativeQueue{0};
    const std::set<int32_t> allowed = {1, -104, -105, -107, -110, -111, -121};

    std::thread writer([&] {
        char buf[640] = {};
        while (!stop) {
            int32_t r = p->write(buf, sizeof buf);
            if (r == 1) ++accepted;
            if (!allowed.count(r)) ++unexpected;
        }
    });
    std::thread reader([&] {
        while (!stop) {
            if (p->queueLength() < 0) ++negativeQueue;
            (void)p->speedupState();
            (void)p->currentState();
            (void)isInCall();
        }
    });
    for (int round = 0; round < 15; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        p->close();
        EXPECT_EQ(p->currentState(), PlayerState::Ready);
        EXPECT_EQ(p->open(), 1);
    }
    // Finally the registry closes and frees it while the writer still runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    closePlayer(0);
    stop = true;
    writer.join();
    reader.join();
    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(negativeQueue, 0);
    EXPECT_GT(accepted, 15);
    EXPECT_EQ(p->currentState(), PlayerState::Ready);
    EXPECT_EQ(out().counters().crossDevice, 0);
}

// Init on one thread while another opens and closes: init never takes a
// running (or opening) player back to Ready, so every open that answered 1
// leaves it playing until its close, and no device outlives the player.
TEST_F(PlaybackTest, InitRacingOpenAndCloseLeavesNoDevice) {
    out().playInstantly();
    auto p = getPlayer(0);
    ASSERT_EQ(p->init("", 0, 8000, 1), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> inits{0}, refused{0};
    std::thread initer([&] {
        while (!stop) {
            if (p->init("", 0, 8000, 1) != 1) ++refused;  // the same format: 1 in every state
            ++inits;
        }
    });
    int opened = 0, notPlaying = 0;
    for (int round = 0; round < 150; ++round) {
        if (p->open() == 1) {
            ++opened;
            if (p->currentState() != PlayerState::Playing) ++notPlaying;
        }
        p->close();
    }
    stop = true;
    initer.join();
    closePlayer(0);
    EXPECT_GT(inits.load(), 0);
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(opened, 150);
    EXPECT_EQ(notPlaying, 0);
    EXPECT_TRUE(out().waitQuiet());
    EXPECT_EQ(out().counters().openStreams, 0);
}

// A player destroyed while its device's close is hung: the core lives on with
// the device's callback instance and goes with its close notification.
TEST_F(PlaybackTest, ADestroyedPlayerLivesUntilItsDeviceCloses) {
    auto p = std::make_shared<AudioPlay>(0);
    ASSERT_EQ(p->init("", 0, 8000, 1), 1);
    ASSERT_EQ(p->open(), 1);
    std::weak_ptr<const device::Stream> core = p->watchCore();
    out().blockClose(2500);  // past the close worker's 800 ms limit
    p.reset();               // the destruction's close gives up on it
    EXPECT_FALSE(core.expired()) << "the core went while its device was still open";
    EXPECT_TRUE(out().waitUntil([](const sim::SimWaveOut::Counters& c) { return c.openStreams == 0; }));
    EXPECT_TRUE(out().waitQuiet());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!core.expired() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_TRUE(core.expired()) << "the close notification did not let go";
}
