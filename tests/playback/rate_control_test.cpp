// The rate control as a table, driven through the settable tick clock.
#include <gtest/gtest.h>

#include <vector>

#include "platform/sim/sim.h"
#include "playback/rate_control.h"

using namespace sonorix;
using namespace sonorix::playback;
using platform::kRateFast;
using platform::kRateNormal;

namespace {

constexpr uint32_t T = 1'000'000;  // the tick the hold-off was last set at
constexpr uint32_t kKeep = 0xFFFFFFFFu;  // expected hold-off: unchanged

struct Device {
    uint32_t answer = 0;  // what setPlaybackRate answers
    std::vector<uint32_t> calls;
    static uint32_t set(void* ctx, uint32_t rate) {
        auto* d = static_cast<Device*>(ctx);
        d->calls.push_back(rate);
        return d->answer;
    }
};

struct Case {
    const char* what;
    int32_t jitter, speedUp, q, b;
    bool running;
    int32_t support;
    uint32_t hold, now, answer;
    // expected
    bool speeding;
    int32_t score;
    uint32_t holdAfter;  // kKeep or the tick expected
    int32_t supportAfter;
    std::vector<uint32_t> rates;
};

const Case kCases[] = {
    // Level 1 at k = 1: above 42 queued, hold-off of 1700 ms exceeded.
    {"43 queued, 1701 ms: starts", 3, 1, 43, 0, false, -1, T, T + 1701, 0, true, 100, kKeep, 1, {kRateFast}},
    {"43 queued, 1700 ms: hold-off not exceeded", 3, 1, 43, 0, false, -1, T, T + 1700, 0, false, 1, kKeep, -1, {}},
    {"42 queued, score 0: no level holds", 3, 1, 42, 0, false, -1, T, T + 3500, 0, false, 1, kKeep, -1, {}},
    {"42 queued, 3501 ms: level 2", 3, 1, 42, 0, false, -1, T, T + 3501, 0, true, 100, kKeep, 1, {kRateFast}},
    {"22 queued, 3501 ms: level 2", 3, 1, 22, 0, false, -1, T, T + 3501, 0, true, 100, kKeep, 1, {kRateFast}},
    {"16 queued, 20001 ms: level 3", 3, 1, 16, 0, false, -1, T, T + 20001, 0, true, 100, kKeep, 1, {kRateFast}},
    {"15 queued, 30000 ms: not above 15", 3, 1, 15, 0, false, -1, T, T + 30000, 0, false, 1, kKeep, -1, {}},
    {"23 queued, score 111: level 1 by score", 3, 1, 23, 111, false, -1, T, T + 1701, 0, true, 100, kKeep, 1, {kRateFast}},
    {"23 queued, score 110: not above 110", 3, 1, 23, 110, false, -1, T, T + 1701, 0, false, 111, kKeep, -1, {}},
    {"12 queued, score 161: level 2 by score", 3, 1, 12, 161, false, -1, T, T + 3501, 0, true, 100, kKeep, 1, {kRateFast}},
    {"9 queued, score 401: level 3 by score", 3, 1, 9, 401, false, -1, T, T + 20001, 0, true, 100, kKeep, 1, {kRateFast}},
    {"hold-off 0 means none", 3, 1, 43, 0, false, -1, 0, T, 0, true, 100, kKeep, 1, {kRateFast}},
    {"elapsed across the tick wrap", 3, 1, 43, 0, false, -1, 0xFFFFFF00u, 1701 - 256 + 1, 0, true, 100, kKeep, 1, {kRateFast}},
    // Ending: below 4 x k queued.
    {"ends at 3 queued, leaves 20", 3, 1, 3, 100, true, 1, T, T + 5, 0, false, 20, T + 5, 1, {kRateNormal}},
    {"ends at 1 queued, resets", 3, 1, 1, 100, true, 1, T, T + 5, 0, false, 0, T + 5, 1, {kRateNormal}},
    {"runs on at 4 queued, score halves", 3, 1, 4, 100, true, 1, T, T + 5, 0, true, 50, kKeep, 1, {}},
    {"runs on at 20 queued", 3, 1, 20, 100, true, 1, T, T + 5, 0, true, 100, kKeep, 1, {}},
    // Build-up and decay while no speed-up runs.
    {"build-up at 11", 3, 1, 11, 5, false, -1, T, T + 10, 0, false, 6, kKeep, -1, {}},
    {"nothing at 10", 3, 1, 10, 5, false, -1, T, T + 10, 0, false, 5, kKeep, -1, {}},
    {"nothing at 8", 3, 1, 8, 7, false, -1, T, T + 10, 0, false, 7, kKeep, -1, {}},
    {"minus one at 7, capped at 90", 3, 1, 7, 95, false, -1, T, T + 10, 0, false, 89, kKeep, -1, {}},
    {"minus one at 5", 3, 1, 5, 7, false, -1, T, T + 10, 0, false, 6, kKeep, -1, {}},
    {"halved at 4, capped at 100", 3, 1, 4, 250, false, -1, T, T + 10, 0, false, 50, kKeep, -1, {}},
    {"halved at 2", 3, 1, 2, 7, false, -1, T, T + 10, 0, false, 3, kKeep, -1, {}},
    {"zero at 1", 3, 1, 1, 7, false, -1, T, T + 10, 0, false, 0, T + 10, -1, {}},
    {"zero at 0", 3, 1, 0, 7, false, -1, T, T + 10, 0, false, 0, T + 10, -1, {}},
    // jitterSize 0: k = 0.4, 17 queued and more than 680 ms.
    {"k 0.4: 17 queued, 681 ms", 0, 1, 17, 0, false, -1, T, T + 681, 0, true, 40, kKeep, 1, {kRateFast}},
    {"k 0.4: 17 queued, 680 ms", 0, 1, 17, 0, false, -1, T, T + 680, 0, false, 1, kKeep, -1, {}},
    {"k 0.4: 16 queued, 681 ms", 0, 1, 16, 0, false, -1, T, T + 681, 0, false, 1, kKeep, -1, {}},
    {"k 0.4: ends at 1 queued, 1 is not below 0.8", 0, 1, 1, 40, true, 1, T, T + 5, 0, false, 8, T + 5, 1, {kRateNormal}},
    // jitterSize 7: k = 12, no start threshold is reachable below 88.
    {"k 12: 87 queued never starts", 7, 1, 87, 100000, false, -1, 0, T, 0, false, 1079, kKeep, -1, {}},
    // Other values behave like 3.
    {"jitter -1: 1701 ms starts", -1, 1, 43, 0, false, -1, T, T + 1701, 0, true, 100, kKeep, 1, {kRateFast}},
    {"jitter -1: 1700 ms does not", -1, 1, 43, 0, false, -1, T, T + 1700, 0, false, 1, kKeep, -1, {}},
    {"jitter 8: 1701 ms starts", 8, 1, 43, 0, false, -1, T, T + 1701, 0, true, 100, kKeep, 1, {kRateFast}},
    {"jitter 8: 1700 ms does not", 8, 1, 43, 0, false, -1, T, T + 1700, 0, false, 1, kKeep, -1, {}},
    // Devices that refuse.
    {"first refusal: off for good", 3, 1, 43, 0, false, -1, T, T + 1701, 8, false, 100, kKeep, 0, {kRateFast}},
    {"off: nothing runs", 3, 1, 0, 7, false, 0, T, T + 10, 0, false, 7, kKeep, 0, {}},
    {"later refusal changes nothing", 3, 1, 43, 0, false, 1, T, T + 1701, 8, true, 100, kKeep, 1, {kRateFast}},
    // speedUp 0 starts nothing but still ends a running speed-up.
    {"speedUp 0: no start", 3, 0, 43, 0, false, -1, 0, T, 0, false, 0, kKeep, -1, {}},
    {"speedUp 0: no decay either", 3, 0, 0, 7, false, -1, T, T + 10, 0, false, 7, kKeep, -1, {}},
    {"speedUp 0: a running one ends", 3, 0, 3, 100, true, 1, T, T + 5, 0, false, 20, T + 5, 1, {kRateNormal}},
};

class RateControl : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { sim::resetAll(); }
    void TearDown() override { sim::kernel().useRealTick(); }
};

}  // namespace

TEST_P(RateControl, FollowsTheTable) {
    const Case& c = GetParam();
    RateState s;
    s.backlogScore = c.b;
    s.speedingUp = c.running;
    s.rateSupport = c.support;
    s.holdOffTick = c.hold;
    Device dev{c.answer, {}};
    sim::kernel().setTick(c.now);

    adjustRate(s, c.q, c.jitter, c.speedUp, &Device::set, &dev);

    EXPECT_EQ(s.speedingUp.load(), c.speeding);
    EXPECT_EQ(s.backlogScore.load(), c.score);
    EXPECT_EQ(s.holdOffTick.load(), c.holdAfter == kKeep ? c.hold : c.holdAfter);
    EXPECT_EQ(s.rateSupport.load(), c.supportAfter);
    EXPECT_EQ(dev.calls, c.rates);
}

INSTANTIATE_TEST_SUITE_P(Table, RateControl, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return "case" + std::to_string(i.index); });

TEST(JitterFactor, TableAndOtherValues) {
    const float expected[] = {0.4f, 0.6f, 0.85f, 1.0f, 1.3f, 1.8f, 5.0f, 12.0f};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(jitterFactor(i), expected[i]) << i;
    for (int v : {-1, 8, 100, INT32_MIN, INT32_MAX}) EXPECT_EQ(jitterFactor(v), 1.0f) << v;
}

// A queue that stays at 30 (above level 2's queue mark, but with too little
// hold-off) builds the score up one write at a time until level 1's second
// column fires; the speed-up runs until the queue is short again, and the
// score it leaves behind makes the next one need a fresh build-up.
TEST(RateControlSequence, BuildUpThenSpeedUpThenEndThenBuildUpAgain) {
    sim::resetAll();
    RateState s;
    Device dev;
    auto writesUntilStart = [&] {
        int writes = 0;
        while (!s.speedingUp && writes < 500) {
            adjustRate(s, 30, 3, 1, &Device::set, &dev);
            ++writes;
        }
        return writes;
    };
    sim::kernel().setTick(T);
    adjustRate(s, 0, 3, 1, &Device::set, &dev);  // nearly empty: hold-off from T
    sim::kernel().setTick(T + 1701);
    EXPECT_EQ(writesUntilStart(), 112);  // 111 writes reach 111, the next starts
    EXPECT_EQ(s.backlogScore.load(), 100);

    adjustRate(s, 10, 3, 1, &Device::set, &dev);  // runs on, no decay at 10
    EXPECT_TRUE(s.speedingUp);
    sim::kernel().setTick(T + 9000);
    adjustRate(s, 3, 3, 1, &Device::set, &dev);
    EXPECT_FALSE(s.speedingUp);
    EXPECT_EQ(s.backlogScore.load(), 20);
    EXPECT_EQ(s.holdOffTick.load(), T + 9000);

    sim::kernel().setTick(T + 9000 + 1701);
    EXPECT_EQ(writesUntilStart(), 92);  // 20 -> 111 in 91 writes
    EXPECT_EQ(dev.calls, (std::vector<uint32_t>{kRateFast, kRateNormal, kRateFast}));
    sim::kernel().useRealTick();
}
