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
        EXPECT_EQ(p->currentState(), Ready);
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
    EXPECT_EQ(p->currentState(), Ready);
    EXPECT_EQ(out().counters().crossDevice, 0);
}
