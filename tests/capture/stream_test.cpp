// The capture callback, the store and the blocking read.
#include "tests/capture/capture_support.h"

using namespace sonorix;
using namespace sonorix::capture;
using namespace sonorix::testing;

namespace {

class Stream : public CaptureTest {
protected:
    // Reads everything stored and checks it is blocks first.. in order.
    void expectBlocks(AudioRec& r, uint64_t first, int count, int size) {
        std::vector<char> buf(kReadMax);
        ASSERT_EQ(r.read(buf.data(), kReadMax, 100), count * size);
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(isBlock(buf.data() + i * size, first + uint64_t(i), size)) << "block " << i;
    }
};

}  // namespace

TEST_F(Stream, BlocksFlowInOrderRoundTheRing) {
    auto r = openRecorder(kMic, 640);
    ASSERT_EQ(wave().deliver(5), 5);
    EXPECT_EQ(r->facts().curBlock, 5);
    EXPECT_EQ(wave().heldBlocks(), 40);  // each block went straight back
    expectBlocks(*r, 0, 5, 640);
    ASSERT_EQ(wave().deliver(45), 45);  // past the end of the ring
    EXPECT_EQ(r->facts().curBlock, 10);
    expectBlocks(*r, 5, 45, 640);
    r->close();
    expectNothingHeld(*r);
}

TEST_F(Stream, AnOverrunDropsTheWholeStoreAndCaptureGoesOn) {
    struct Case {
        int32_t size;
        int fits;  // blocks that fit under 159999 bytes
    } cases[] = {{640, 249}, {1000, 159}, {4128, 38}, {1, 159999}};
    for (auto c : cases) {
        SCOPED_TRACE(c.size);
        wave().reset();
        wave().setDevices({{kMic}});
        auto r = openRecorder(kMic, c.size);
        if (c.size == 1) {
            // Too many one-byte blocks to deliver one by one: start full.
            r->presetStore(159998);
            c.fits = 1;
        }
        ASSERT_EQ(wave().deliver(c.fits), c.fits);
        int32_t full = c.size == 1 ? 159999 : c.fits * c.size;
        EXPECT_EQ(r->facts().storeLen, full);
        ASSERT_EQ(wave().deliver(1), 1);
        EXPECT_EQ(r->facts().storeLen, c.size);  // emptied, then the new block alone
        std::vector<char> buf(kReadMax);
        ASSERT_EQ(r->read(buf.data(), kReadMax, 10), c.size);
        if (c.size >= 8) {
            EXPECT_EQ(seqAt(buf.data()), uint64_t(c.fits));
        }
        r->close();
    }
}

TEST_F(Stream, AReadTakesTheOldestBytesAndLeavesTheRest) {
    auto r = openRecorder(kMic, 1000);
    ASSERT_EQ(wave().deliver(1), 1);
    char buf[1000];
    EXPECT_EQ(r->read(buf, 640, 100), 640);
    EXPECT_TRUE(isBlock(buf, 0, 640));
    EXPECT_EQ(r->facts().storeLen, 360);
    EXPECT_EQ(r->read(buf, 1000, 100), 360);  // the rest, moved to the start
    for (int i = 0; i < 360; ++i) ASSERT_EQ(uint8_t(buf[i]), 0);
    EXPECT_EQ(r->facts().storeLen, 0);

    ASSERT_EQ(r->init(kMic, int32_t(std::strlen(kMic)), 1000, 8000), 1);  // running: no change
    ASSERT_EQ(wave().deliver(1), 1);
    EXPECT_EQ(r->read(buf, 10, 100), 10);  // the least a read may ask for
    EXPECT_EQ(r->facts().storeLen, 990);
    r->close();
}

TEST_F(Stream, GuardsComeBeforeTheWait) {
    AudioRec fresh(0);
    char buf[16];
    EXPECT_EQ(fresh.read(buf, 9, 100), -104);
    EXPECT_EQ(fresh.read(buf, 16, 100), -199);  // Created
    auto r = initRecorder();
    auto t0 = Clock::now();
    EXPECT_EQ(r->read(buf, 16, 1000), -199);  // Ready: at once
    EXPECT_LT(msSince(t0), 500);
    ASSERT_EQ(r->open(), 1);
    EXPECT_EQ(r->read(buf, 9, 1000), -104);
    EXPECT_EQ(r->read(buf, -1, 1000), -104);
    r->close();
    EXPECT_EQ(r->read(buf, 16, 1000), -199);  // closed
}

TEST_F(Stream, AReadWithoutDataTimesOut) {
    auto r = openRecorder();
    char buf[640];
    auto t0 = Clock::now();
    EXPECT_EQ(r->read(buf, 640, 100), -416);
    EXPECT_GE(msSince(t0), 95);
    r->close();
}

TEST_F(Stream, WaitResultsBecomeCodesAndAnEarlyWakeWaitsOnceMore) {
    useScriptKernel();
    auto r = openRecorder();
    script().setTick(5000);
    script().scriptWait.store(true);
    using namespace platform;
    struct Case {
        uint32_t result, error, advance;
        int32_t code;
        int waits;
    } cases[] = {
        {WAIT_TIMEOUT, 0, 0, -416, 2},     // returned at once: within the first half
        {WAIT_TIMEOUT, 0, 50, -416, 2},    // exactly half of 100 ms: still waits again
        {WAIT_TIMEOUT, 0, 51, -416, 1},    // past half: no second wait
        {WAIT_OBJECT_0, 0, 10, -415, 2},   // signalled, but no data of ours
        {WAIT_OBJECT_0, 0, 100, -415, 1},
        {WAIT_ABANDONED, 0, 0, -414, 2},
        {WAIT_FAILED, 5, 0, -5, 2},
        {WAIT_FAILED, 0, 0, -417, 2},
        {WAIT_FAILED, 0xFFFFFFF9u, 0, -7, 2},  // a negative code stays as it is
        {0x1234, 0, 0, -418, 2},
    };
    char buf[640];
    for (auto c : cases) {
        script().waitResult.store(c.result);
        script().waitError.store(c.error);
        script().advanceOnWait.store(c.advance);
        int before = script().waits.load();
        EXPECT_EQ(r->read(buf, 640, 100), c.code) << c.result << " " << c.error;
        EXPECT_EQ(script().waits.load() - before, c.waits) << c.result << " " << c.advance;
    }
    // With data stored there is no wait at all.
    script().scriptWait.store(false);
    ASSERT_EQ(wave().deliver(1), 1);
    int before = script().waits.load();
    EXPECT_EQ(r->read(buf, 640, 100), 640);
    EXPECT_EQ(script().waits.load(), before);
    script().useRealTick();
    r->close();
}

TEST_F(Stream, DataTakenByAnotherReaderMidReadGivesItsCodes) {
    // Another reader empties the store between a read's look at it and its
    // copy: inside the copy the code is -139, after the wait -411. The copy
    // case comes first: the hook sits on the boost of a recorder's first read.
    useScriptKernel();
    auto r = openRecorder();
    char buf[640], other[640];
    struct Case {
        const char* where;
        void (ScriptKernel::*arm)(std::function<void()>);
        int32_t code;
    } cases[] = {
        {"in the copy", &ScriptKernel::setOnRaiseThread, -139},
        {"after the wait", &ScriptKernel::setOnResetEvent, -411},
    };
    for (auto c : cases) {
        ASSERT_EQ(wave().deliver(1), 1);
        int32_t taken = 0;
        (script().*c.arm)([&] { taken = r->read(other, 640, 0); });
        EXPECT_EQ(r->read(buf, 640, 100), c.code) << c.where;
        EXPECT_EQ(taken, 640) << c.where;
        EXPECT_EQ(r->facts().storeLen, 0) << c.where;
    }
    r->close();
}

TEST_F(Stream, AForeignWakeUpInTheFirstHalfWaitsAgain) {
    // Two recorders share the event by name; a block of one wakes the other.
    struct Case {
        int wakeAfterMs;
        bool secondWait;
    } cases[] = {{40, true}, {280, false}};
    for (auto c : cases) {
        SCOPED_TRACE(c.wakeAfterMs);
        auto b = openRecorder(kMic);
        auto a = openRecorder(kLineIn);  // the device deliver() drives
        int32_t code = 0;
        long took = 0;
        std::thread reader([&] {
            char buf[640];
            auto t0 = Clock::now();
            code = b->read(buf, 640, 400);
            took = msSince(t0);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(c.wakeAfterMs));
        ASSERT_EQ(wave().deliver(1), 1);
        reader.join();
        EXPECT_EQ(code, -415);
        if (c.secondWait) {
            EXPECT_GE(took, 400);  // 40 ms, then a whole second wait
        } else {
            EXPECT_LT(took, 400);
        }
        EXPECT_EQ(a->facts().storeLen, 640);
        EXPECT_EQ(b->facts().storeLen, 0);
        a->close();
        b->close();
    }
}

TEST_F(Stream, WithoutAnEventReadsPollEveryThreeMilliseconds) {
    useScriptKernel();
    script().failCreates.store(3);
    auto r = openRecorder();
    ASSERT_EQ(r->facts().event, nullptr);
    struct Case {
        int32_t timeoutMs;
        int looks;
    } cases[] = {{100, 33}, {9, 3}, {3, 1}, {2, 1}, {0, 1}, {-50, 1}};
    char buf[640];
    for (auto c : cases) {
        script().sleeps3.store(0);
        EXPECT_EQ(r->read(buf, 640, c.timeoutMs), -195) << c.timeoutMs;
        EXPECT_EQ(script().sleeps3.load(), c.looks) << c.timeoutMs;
    }
    ASSERT_EQ(wave().deliver(2), 2);
    script().sleeps3.store(0);
    EXPECT_EQ(r->read(buf, 640, 100), 640);
    EXPECT_EQ(script().sleeps3.load(), 0);
    EXPECT_TRUE(isBlock(buf, 0, 640));

    // A close during the polling ends it early.
    std::atomic<int32_t> code{0};
    std::thread reader([&] {
        char b2[640];
        r->read(b2, 640, 10);  // takes the block still stored
        code = r->read(b2, 640, 5000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t0 = Clock::now();
    r->close();
    reader.join();
    EXPECT_LT(msSince(t0), 1000);
    EXPECT_TRUE(code == -199 || code == -196) << code;
}

TEST_F(Stream, CloseWakesAWaitingReadWhichReturnsAtOnce) {
    auto r = openRecorder();
    std::atomic<int32_t> code{0};
    std::atomic<long> took{0};
    std::thread reader([&] {
        char buf[640];
        auto t0 = Clock::now();
        code = r->read(buf, 640, 5000);
        took = msSince(t0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r->close();
    reader.join();
    EXPECT_EQ(code.load(), -197);
    EXPECT_LT(took.load(), 1000);
    expectNothingHeld(*r);
}

TEST_F(Stream, TheFirstDataRaisesPrioritiesOncePerRecorder) {
    sim::SimKernel& k = sim::kernel();
    auto r = openRecorder();
    ASSERT_EQ(wave().deliver(1), 1);
    // The driver thread raised itself at its open notification and first block.
    EXPECT_TRUE(r->facts().stream.openBoosted);
    EXPECT_TRUE(r->facts().stream.dataBoosted);
    EXPECT_EQ(k.threadRaises(), 2);
    EXPECT_TRUE(k.priorityCalls().empty());

    char buf[640];
    ASSERT_EQ(r->read(buf, 640, 100), 640);
    EXPECT_EQ(k.priorityCalls(), std::vector<int32_t>{platform::HIGH_PRIORITY_CLASS});
    EXPECT_EQ(k.threadRaises(), 3);  // and the reading thread
    ASSERT_EQ(wave().deliver(1), 1);
    ASSERT_EQ(r->read(buf, 640, 100), 640);
    EXPECT_EQ(k.threadRaises(), 3);

    // A reopen keeps the flags: nothing is raised again.
    wave().failPrepareOnCall(1, platform::MMSYSERR_NOMEM);
    ASSERT_EQ(wave().deliver(1), 1);
    ASSERT_EQ(wave().opens().size(), 2u);
    ASSERT_EQ(wave().deliver(1), 1);
    ASSERT_EQ(r->read(buf, 640, 100), 640);
    EXPECT_EQ(k.threadRaises(), 3);
    r->close();
}
