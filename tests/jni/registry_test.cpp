#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "capture/AudioRec.h"
#include "jni/in_call.h"
#include "enhance/AudioEnch.h"
#include "jni/registry.h"
#include "support/settings.h"
#include "playback/AudioPlay.h"
#include "platform/sim/sim.h"

using namespace sonorix;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::resetAll();
        destroyAll();
    }
    void TearDown() override { destroyAll(); }
};

}  // namespace

TEST(SlotMapping, OutOfRangeMeansSlotZeroAndUnsignedRange) {
    struct Case {
        int32_t slot;
        int mapped;
        bool inRange;
    } cases[] = {{0, 0, true}, {9, 9, true},  {10, 0, false}, {-1, 0, false},
                 {-3, 0, false}, {12, 0, false}, {INT32_MIN, 0, false}, {5, 5, true}};
    for (auto c : cases) {
        EXPECT_EQ(mapSlot(c.slot), c.mapped) << c.slot;
        EXPECT_EQ(slotInRange(c.slot), c.inRange) << c.slot;
    }
}

TEST_F(RegistryTest, GetOrCreateReturnsTheSameObjectForEveryAlias) {
    auto a = getRecorder(10);
    EXPECT_EQ(getRecorder(-1), a);
    EXPECT_EQ(getRecorder(0), a);
    EXPECT_NE(getRecorder(1), a);
    // The three tables are independent.
    auto p = getPlayer(2);
    auto e = getEnhancer(2);
    EXPECT_EQ(peekPlayer(2), p);
    EXPECT_EQ(peekEnhancer(2), e);
    // The player and enhancer of slot 2 exist by now, but peeking at the recorder must neither
    // find nor create one.
    EXPECT_EQ(peekRecorder(2), nullptr);
}

TEST_F(RegistryTest, ClosesAndDestroysEmptyTheirSlotAndCheckTheRange) {
    // Closing does not fold out-of-range numbers onto slot 0 as `getRecorder` does, so a bad
    // number cannot close the recorder living there. It gives 0, while an empty slot in range
    // gives 1.
    EXPECT_EQ(closeRecorder(-1), 0);
    EXPECT_EQ(closeRecorder(10), 0);
    EXPECT_EQ(closePlayer(10), 0);
    EXPECT_EQ(destroyEnhancer(-1), 0);
    EXPECT_EQ(closeRecorder(9), 1);  // empty slot
    EXPECT_EQ(peekRecorder(9), nullptr);

    getRecorder(3);
    getPlayer(3);
    getEnhancer(3);
    EXPECT_EQ(closeRecorder(3), 1);
    EXPECT_EQ(closeRecorder(3), 1);  // one after the other: both succeed
    EXPECT_EQ(closePlayer(3), 1);
    EXPECT_EQ(destroyEnhancer(3), 1);
    EXPECT_EQ(peekRecorder(3), nullptr);
    EXPECT_EQ(peekPlayer(3), nullptr);
    EXPECT_EQ(peekEnhancer(3), nullptr);
    EXPECT_EQ(closeGuard().inclose, 0u);
    EXPECT_EQ(closeGuard().incloseinst, -5);
}

TEST_F(RegistryTest, AnObjectInUseOutlivesItsSlot) {
    auto held = getPlayer(4);
    std::weak_ptr<AudioPlay> watch = held;
    EXPECT_EQ(closePlayer(4), 1);
    EXPECT_EQ(peekPlayer(4), nullptr);
    EXPECT_FALSE(watch.expired());  // the caller's reference keeps it alive
    auto fresh = getPlayer(4);
    // Both objects are alive here, so differing addresses do prove two objects; after a free the
    // new one could land at the old address.
    EXPECT_NE(fresh, held);  // a new object beside the one still held
    held.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(RegistryTest, DestroyAllEmptiesEveryTableAndClearsEnhancerReadiness) {
    for (int i = 0; i < kSlots; ++i) {
        getRecorder(i);
        getPlayer(i);
        getEnhancer(i);
    }
    EXPECT_TRUE(enhancerSlotsReady());
    destroyAll();
    EXPECT_FALSE(enhancerSlotsReady());
    EXPECT_TRUE(deviceSlotsReady());  // never cleared once set
    for (int i = 0; i < kSlots; ++i) {
        EXPECT_EQ(peekRecorder(i), nullptr);
        EXPECT_EQ(peekPlayer(i), nullptr);
        EXPECT_EQ(peekEnhancer(i), nullptr);
    }
    EXPECT_FALSE(isInCall());
    getEnhancer(0);
    EXPECT_TRUE(enhancerSlotsReady());
    readyRegistries();
    EXPECT_NE(peekEnhancer(0), nullptr);  // readying keeps existing objects
}

TEST_F(RegistryTest, RacingFirstUsesCreateOneObjectPerSlot) {
    constexpr int kThreads = 16;
    for (int round = 0; round < 20; ++round) {
        destroyAll();
        // Holds each thread until all 16 have started, so the first uses of slot 0 collide instead
        // of running one after the other.
        std::atomic<int> go{0};
        std::vector<const void*> seen(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                go.fetch_add(1);
                while (go.load() < kThreads) std::this_thread::yield();
                // Aliases of slot 0 from every thread.
                int32_t slot = (t % 3 == 0) ? 0 : (t % 3 == 1 ? 10 : -7);
                auto r = getRecorder(slot);
                auto p = getPlayer(slot);
                auto e = getEnhancer(slot);
                // Each thread writes its own element, so the vector needs no lock; it is read
                // after the joins. Raw pointers are enough, since the slot keeps the object alive
                // through the round.
                seen[t] = r.get();
                EXPECT_EQ(p, peekPlayer(0));
                EXPECT_EQ(e, peekEnhancer(0));
            });
        }
        for (auto& th : threads) th.join();
        std::set<const void*> distinct(seen.begin(), seen.end());
        ASSERT_EQ(distinct.size(), 1u) << "round " << round;
        EXPECT_EQ(*distinct.begin(), peekRecorder(0).get());
    }
}

TEST_F(RegistryTest, CloseRacingUseNeverFreesAnObjectInUse) {
    // Under AddressSanitizer a freed object in use is reported; here the
    // callers keep calling while other threads close the same slots.
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Four slots, each with one thread that uses its objects and one that closes them. The user's
    // `shared_ptr` keeps an object alive through the call when the slot is emptied in between.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                auto r = getRecorder(t);
                auto p = getPlayer(t);
                (void)r->currentState();
                (void)p->queueLength();
            }
        });
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                closeRecorder(t);
                closePlayer(t);
                destroyEnhancer(t);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.store(true);
    for (auto& th : threads) th.join();
}

TEST_F(RegistryTest, DestroyingAnEnhancerInUseKeepsItsStatesForThatCall) {
    auto held = getEnhancer(2);
    ASSERT_EQ(held->configure(0, 1, 0, 1, 0, 1.0f, 8000, 0), 1);
    EXPECT_EQ(destroyEnhancer(2), 1);
    EXPECT_EQ(peekEnhancer(2), nullptr);
    EXPECT_TRUE(held->configured());  // released only when the last holder lets go
    // Fills the slot again so that `destroyAll` has an enhancer to release there; the held one,
    // already out of the table, must stay untouched.
    getEnhancer(2);
    destroyAll();
    EXPECT_TRUE(held->configured());
}

namespace {

// A capturing recorder whose close takes about `resetDelayMs` (its reset
// worker is waited for at most 800 ms).
std::shared_ptr<AudioRec> capturingRecorder(int slot) {
    auto r = getRecorder(slot);
    // These checks are EXPECT because a fatal ASSERT returns without a value and does not compile
    // in a function that returns one.
    EXPECT_EQ(r->init("Mic", 3, 640, 8000), 1);
    EXPECT_EQ(r->open(), 1);
    return r;
}

std::shared_ptr<AudioPlay> playingPlayer(int slot) {
    auto p = getPlayer(slot);
    EXPECT_EQ(p->init("Speakers", 8, 8000, 1), 1);
    EXPECT_EQ(p->open(), 1);
    return p;
}

class RegistryDeviceTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        sim::waveIn().setDevices({{"Mic"}});
        sim::waveOut().setDevices({"Speakers"});
    }
    void TearDown() override {
        // Takes the delay away first, since the base teardown closes what is left and would
        // otherwise wait for it.
        sim::waveIn().delayReset(0);
        RegistryTest::TearDown();
        sim::resetAll();
    }
};

}  // namespace

TEST_F(RegistryDeviceTest, ASecondCloseOfTheSameSlotWithinTenSecondsIsTurnedAway) {
    capturingRecorder(3);
    sim::waveIn().delayReset(700);
    sim::kernel().setTick(5000);
    std::atomic<bool> firstDone{false};
    std::thread first([&] {
        EXPECT_EQ(closeRecorder(3), 1);
        firstDone = true;
    });
    // Wait until the first close has taken the recorder out of its slot.
    for (int i = 0; i < 400 && closeGuard().incloseinst != 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(closeGuard().incloseinst, 3);
    EXPECT_EQ(closeGuard().inclose, 5000u);

    sim::kernel().setTick(5000 + 9999);
    EXPECT_EQ(closeRecorder(3), 0);  // still under way
    // Meanwhile the slot is free: a new recorder is made beside the closing one.
    auto fresh = getRecorder(3);
    EXPECT_EQ(fresh->init("Mic", 3, 640, 8000), 1);
    EXPECT_EQ(fresh->currentState(), RecorderState::Ready);

    sim::kernel().setTick(5000 + 10000);
    EXPECT_FALSE(firstDone.load());
    EXPECT_EQ(closeRecorder(3), 1);  // ten seconds on: goes ahead
    first.join();
    EXPECT_EQ(closeGuard().inclose, 0u);
    EXPECT_EQ(closeGuard().incloseinst, -5);
}

TEST_F(RegistryDeviceTest, TheGuardAlsoHoldsAcrossATickWrap) {
    capturingRecorder(4);
    sim::waveIn().delayReset(700);
    // This tick is 4096 ms short of the wrap, and 256 ms after it make 4352. Unsigned subtraction
    // gives just that (0x100 - 0xFFFFF000 = 0x1100), still under 10000, where comparing raw ticks
    // would see time run backwards.
    sim::kernel().setTick(0xFFFFF000u);
    std::thread first([&] { EXPECT_EQ(closeRecorder(4), 1); });
    for (int i = 0; i < 400 && closeGuard().incloseinst != 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sim::kernel().setTick(0x00000100u);  // 4352 ms later, after the wrap
    EXPECT_EQ(closeRecorder(4), 0);
    EXPECT_EQ(closeRecorder(5), 1);  // another slot is not guarded
    first.join();
}

TEST_F(RegistryDeviceTest, DestroyAllEmptiesEnhancersThenRecordersThenPlayers) {
    getEnhancer(1);
    capturingRecorder(1);
    playingPlayer(1);
    EXPECT_TRUE(isInCall());
    sim::waveIn().delayReset(300);  // the recorder's close takes a while
    std::atomic<bool> done{false};
    std::thread destroyer([&] {
        destroyAll();
        done = true;
    });
    bool sawRecorderGoneBeforePlayer = false;
    while (!done.load()) {
        // Read in the reverse of the emptying order, so that a slot seen
        // empty was emptied before the next one is looked at.
        bool plyBefore = peekPlayer(1) != nullptr;
        bool rec = peekRecorder(1) != nullptr;
        bool enh = peekEnhancer(1) != nullptr;
        // The player is read a second time, after the recorder: only a player still present once
        // the recorder was seen gone proves the order. `plyBefore` may be outdated by then.
        bool plyAfter = peekPlayer(1) != nullptr;
        if (!plyBefore) {
            EXPECT_FALSE(rec) << "players are emptied only after the recorders";
        }
        if (!rec) {
            EXPECT_FALSE(enh) << "recorders are emptied only after the enhancers";
            if (plyAfter) sawRecorderGoneBeforePlayer = true;
        }
    }
    destroyer.join();
    // Without this the loop could pass having seen only the full and the empty state. The 300 ms
    // delay gives it time to catch the one in between.
    EXPECT_TRUE(sawRecorderGoneBeforePlayer);
    EXPECT_FALSE(isInCall());
}

// The class goes back to normal when the last recorder or player closes,
// whichever kind it is.
TEST_F(RegistryTest, PriorityStaysHighWhileARecorderOrAPlayerOfTheOtherKindIsOpen) {
    sim::waveIn().setDevices({{"Microphone (USB Audio)"}});
    sim::waveOut().setDevices({"Speakers (USB Audio)"});
    g_settings.priorityClass.store(-1);
    // Whole call lists are compared, so a class set twice fails as well as one set too early or
    // not at all.
    const std::vector<int32_t> high{platform::HIGH_PRIORITY_CLASS};
    const std::vector<int32_t> highThenNormal{platform::HIGH_PRIORITY_CLASS, platform::NORMAL_PRIORITY_CLASS};
    char buf[640] = {};
    // A failed ASSERT in a lambda leaves only the lambda; the test itself goes on.
    auto rec = [&] {
        auto r = getRecorder(0);
        ASSERT_EQ(r->init(nullptr, 0, 640, 8000), 1);
        ASSERT_EQ(r->open(), 1);
        ASSERT_EQ(sim::waveIn().deliver(1), 1);
        ASSERT_EQ(r->read(buf, 640, 100), 640);
    };
    auto play = [&] {
        auto p = getPlayer(0);
        ASSERT_EQ(p->init(nullptr, 0, 8000, 1), 1);
        ASSERT_EQ(p->open(), 1);
        ASSERT_EQ(p->write(buf, 640), 1);
    };

    rec();
    play();
    EXPECT_EQ(sim::kernel().priorityCalls(), high);
    EXPECT_EQ(closeRecorder(0), 1);  // the player still plays
    EXPECT_EQ(sim::kernel().priorityCalls(), high);
    EXPECT_EQ(closePlayer(0), 1);
    EXPECT_EQ(sim::kernel().priorityCalls(), highThenNormal);

    // Clears the recorded calls, so the opposite order starts from an empty list and meets the
    // same two expectations.
    sim::kernel().reset();
    play();
    rec();
    EXPECT_EQ(sim::kernel().priorityCalls(), high);
    EXPECT_EQ(closePlayer(0), 1);  // the recorder still captures
    EXPECT_EQ(sim::kernel().priorityCalls(), high);
    EXPECT_EQ(closeRecorder(0), 1);
    EXPECT_EQ(sim::kernel().priorityCalls(), highThenNormal);
}
