// Close through bounded workers, reopen from the callback, destruction, the
// in-call query and the return to normal priority.
#include "jni/in_call.h"
#include "support/priority.h"
#include "tests/capture/capture_support.h"

#include <algorithm>

using namespace sonorix;
using namespace sonorix::capture;
using namespace sonorix::testing;

namespace {

class Close : public CaptureTest {};

bool ringIsFree(AudioRec& r) {
    for (const WaveBlock& b : blocksOf(r)) {
        platform::WaveHeader zero{};
        zero.lpData = const_cast<char*>(b.data);
        if (std::memcmp(&b.header, &zero, sizeof zero) != 0) return false;
    }
    return true;
}

std::vector<platform::WaveHeader*> headersOf(AudioRec& r) {
    std::vector<platform::WaveHeader*> v;
    for (WaveBlock& b : blocksOf(r)) v.push_back(&b.header);
    return v;
}


}  // namespace

TEST_F(Close, AnIdleRecorderIsLeftAlone) {
    useScriptKernel();
    AudioRec r(0);
    r.close();
    EXPECT_EQ(r.currentState(), RecorderState::Created);
    ASSERT_EQ(r.init("", 0, 640, 8000), 1);
    r.close();
    r.close();
    EXPECT_EQ(r.currentState(), RecorderState::Ready);
    EXPECT_EQ(script().threadsMade.load(), 0);  // no worker started
    EXPECT_EQ(wave().resetCalls() + wave().closeCalls(), 0);
}

TEST_F(Close, ANormalCloseIsQuickAndReleasesEverything) {
    auto r = openRecorder();
    ASSERT_EQ(wave().deliver(3), 3);
    auto t0 = Clock::now();
    r->close();
    EXPECT_LT(msSince(t0), 500);  // a few tens of milliseconds; the benchmark has the figure
    EXPECT_EQ(r->currentState(), RecorderState::Ready);
    EXPECT_EQ(r->facts().storeLen, 0);
    EXPECT_TRUE(ringIsFree(*r));
    expectNothingHeld(*r);
    // The second close does nothing.
    int resets = wave().resetCalls(), closes = wave().closeCalls();
    r->close();
    EXPECT_EQ(wave().resetCalls(), resets);
    EXPECT_EQ(wave().closeCalls(), closes);
    // And the recorder opens again.
    EXPECT_EQ(r->open(), 1);
    ASSERT_EQ(wave().deliver(1), 1);
    char buf[640];
    EXPECT_EQ(r->read(buf, 640, 100), 640);
    r->close();
    expectNothingHeld(*r);
}

TEST_F(Close, AHungDriverCostsAtMostTheWorkersLimits) {
    struct Case {
        const char* label;
        uint32_t reset, unprepare, close;
        uint32_t pace;
        long minMs, maxMs;
    } cases[] = {
        {"reset blocks 5 s", 5000, 0, 0, sim::SimWaveIn::kManual, 780, 1600},
        {"close blocks 5 s", 0, 0, 5000, sim::SimWaveIn::kManual, 780, 1600},
        // The driver goes on filling blocks, so the unprepare worker finds
        // finished blocks and blocks too: all three limits, about 3.1 s.
        {"everything blocks 5 s", 5000, 5000, 5000, 10, 3080, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        wave().reset();
        wave().setDevices({{kMic}});
        wave().setPace(c.pace);
        auto r = openRecorder();
        wave().delayReset(c.reset);
        wave().delayUnprepare(c.unprepare);
        wave().delayClose(c.close);
        auto t0 = Clock::now();
        r->close();
        long took = msSince(t0);
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        EXPECT_EQ(r->currentState(), RecorderState::Ready);
        EXPECT_EQ(r->facts().event, nullptr);

        // Destroy the recorder while its workers are stuck and the driver may
        // still hold (and fill) its blocks: the shared state stays alive for
        // them and is freed by whoever finishes last.
        std::weak_ptr<const device::Stream> core = r->watchCore();
        r.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(core.expired());
        wave().reset();  // the driver returns: delays end, the device closes
        EXPECT_TRUE(waitFor([&] { return core.expired(); }, 5000));
    }
}

TEST_F(Close, AFailingRequeueReopensOnTheCallbackThreadAndCaptureResumes) {
    struct Case {
        const char* label;
        std::function<void()> fault;
    } cases[] = {
        {"prepare fails", [] { sim::waveIn().failPrepareOnCall(1, platform::MMSYSERR_NOMEM); }},
        {"add fails", [] { sim::waveIn().failAddOnCall(1, platform::MMSYSERR_NOMEM); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        wave().reset();
        wave().setDevices({{kLineIn}, {kMic}});
        auto r = openRecorder();
        ASSERT_EQ(wave().deliver(2), 2);
        char buf[kReadMax];
        ASSERT_EQ(r->read(buf, kReadMax, 100), 1280);
        c.fault();
        // The callback of the next block reopens the recorder; the driver
        // lets close and open go on while that callback still runs, so this
        // takes tens of milliseconds, not the workers' limits.
        auto t0 = Clock::now();
        ASSERT_EQ(wave().deliver(1), 1);
        EXPECT_LT(msSince(t0), 700);
        ASSERT_EQ(wave().opens().size(), 2u);
        EXPECT_EQ(wave().opens()[1].id, 1u);
        EXPECT_EQ(r->currentState(), RecorderState::Capturing);
        EXPECT_TRUE(waitFor([&] { return wave().openHandles() == 1; }));
        EXPECT_EQ(r->facts().storeLen, 0);  // the close emptied the store
        // Capture goes on from the new device, in order.
        ASSERT_EQ(wave().deliver(3), 3);
        ASSERT_EQ(r->read(buf, kReadMax, 100), 1920);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(isBlock(buf + 640 * i, uint64_t(3 + i), 640)) << i;
        EXPECT_EQ(log.text(), "");  // a failed requeue logs nothing
        r->close();
        expectNothingHeld(*r);
    }
}

TEST_F(Close, AnOpenAfterAHungResetLendsHeadersTheOldDeviceDoesNotHold) {
    using namespace platform;
    struct Case {
        const char* label;
        bool fromCallback;
    } cases[] = {{"open from Java", false}, {"reopen from the callback", true}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.label);
        wave().reset();
        wave().setDevices({{kLineIn}, {kMic}});
        auto r = openRecorder();
        ASSERT_EQ(wave().deliver(2), 2);
        char buf[kReadMax];
        ASSERT_EQ(r->read(buf, kReadMax, 100), 1280);
        std::vector<WaveHeader*> old = headersOf(*r);
        // The reset overruns its limit: the old device keeps its blocks.
        wave().delayReset(1500);
        int oldHeld = 40;
        if (!cs.fromCallback) {
            r->close();
            wave().delayReset(0);
            ASSERT_EQ(wave().heldBlocks(), 40);
            // Close leaves the headers the driver still holds as they are.
            for (WaveHeader* h : old) EXPECT_EQ(platform::headerFlags(*h), WHDR_PREPARED | WHDR_INQUEUE);
            ASSERT_EQ(r->open(), 1);
        } else {
            wave().failPrepareOnCall(1, MMSYSERR_NOMEM);
            ASSERT_EQ(wave().deliver(1), 1);  // its callback closes and opens again
            wave().delayReset(0);
            ASSERT_EQ(wave().opens().size(), 2u);
            oldHeld = 39;  // the block whose requeue failed
        }
        ASSERT_EQ(r->currentState(), RecorderState::Capturing);
        std::vector<WaveHeader*> lent = headersOf(*r);
        for (WaveHeader* h : lent) EXPECT_EQ(std::count(old.begin(), old.end(), h), 0);
        EXPECT_EQ(wave().heldBlocks(), oldHeld + 40);

        // The old reset returns: the old device hands back what it held and
        // closes; nothing the new device holds is touched.
        ASSERT_TRUE(waitFor([&] { return wave().openHandles() == 1 && wave().driverThreads() == 1; }));
        for (WaveHeader* h : lent) EXPECT_EQ(platform::headerFlags(*h) & (WHDR_DONE | WHDR_INQUEUE), WHDR_INQUEUE);
        EXPECT_EQ(wave().heldBlocks(), 40);

        // Capture goes on from the new device, in order.
        uint64_t next = wave().blocksFilled();
        ASSERT_EQ(wave().deliver(3), 3);
        ASSERT_EQ(r->read(buf, kReadMax, 100), 1920);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(isBlock(buf + 640 * i, next + uint64_t(i), 640)) << i;
        r->close();
        expectNothingHeld(*r);
    }
}

TEST_F(Close, RepeatedHungClosesKeepOnlyTheRingsADeviceStillHolds) {
    auto r = openRecorder();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        wave().delayReset(1000);
        r->close();
        wave().delayReset(0);
        ASSERT_EQ(r->open(), 1);
        // The current ring and the one the hung device holds; the ring of the
        // device before it, closed meanwhile, is dropped.
        EXPECT_EQ(r->facts().stream.ringsKept, 2);
    }
    ASSERT_TRUE(waitFor([&] { return wave().openHandles() == 1; }));
    // A ring nobody holds any more is lent again.
    r->close();
    ASSERT_TRUE(wave().quiesce(3000));
    const device::Ring* ring = r->facts().stream.ring;
    ASSERT_EQ(r->open(), 1);
    EXPECT_EQ(r->facts().stream.ring, ring);
    EXPECT_EQ(r->facts().stream.ringsKept, 1);
    ASSERT_EQ(wave().deliver(1), 1);
    char buf[640];
    EXPECT_EQ(r->read(buf, 640, 100), 640);
    r->close();
    expectNothingHeld(*r);
}

TEST_F(Close, AReopenWhoseOpenFailsLeavesTheRecorderReady) {
    auto r = openRecorder();
    wave().failPrepareOnCall(1, platform::MMSYSERR_NOMEM);
    wave().failOpen(1, platform::MMSYSERR_ALLOCATED);
    wave().failOpen(0, platform::MMSYSERR_ALLOCATED);
    ASSERT_EQ(wave().deliver(1), 1);
    EXPECT_EQ(r->currentState(), RecorderState::Ready);
    char buf[640];
    EXPECT_EQ(r->read(buf, 640, 100), -199);
    expectNothingHeld(*r);
    wave().failOpen(1, 0);
    EXPECT_EQ(r->open(), 1);  // Java may open it again
    r->close();
}

TEST_F(Close, AVanishedDeviceIsReplacedByTheMapper) {
    auto r = openRecorder(kMic);  // device 1
    wave().vanish(1);             // every queued block comes back; requeues fail
    ASSERT_TRUE(waitFor([&] { return wave().opens().size() == 2 && r->currentState() == RecorderState::Capturing; }));
    // The name matches nothing any more: the mapper's default device.
    EXPECT_EQ(wave().opens()[1].id, platform::WAVE_MAPPER);
    EXPECT_EQ(wave().opens()[1].device, 0);
    EXPECT_TRUE(waitFor([&] { return wave().openHandles() == 1; }));
    ASSERT_TRUE(waitFor([&] { return wave().callbacksRunning() == 0 && wave().driverThreads() == 1; }));
    // Reads away the blocks the lost device handed back.
    char lost[kReadMax];
    while (r->read(lost, kReadMax, 1) > 0) {
    }
    uint64_t next = wave().blocksFilled();
    ASSERT_EQ(wave().deliver(2), 2);
    char buf[kReadMax];
    ASSERT_EQ(r->read(buf, kReadMax, 100), 1280);
    EXPECT_TRUE(isBlock(buf, next, 640));
    EXPECT_TRUE(isBlock(buf + 640, next + 1, 640));
    r->close();
    expectNothingHeld(*r);
}

TEST_F(Close, DestructionClosesAndADestroyedReopenLeavesNoDeviceOpen) {
    {
        auto r = openRecorder();
        ASSERT_EQ(wave().deliver(1), 1);
    }  // destruction runs close
    EXPECT_TRUE(wave().quiesce(3000));
    EXPECT_EQ(wave().openHandles(), 0);

    // Destroyed while the callback thread is inside a reopen's open.
    auto r = openRecorder();
    std::weak_ptr<const device::Stream> core = r->watchCore();
    wave().failPrepareOnCall(1, platform::MMSYSERR_NOMEM);
    wave().delayOpen(400);
    std::thread driverSide([&] { wave().deliver(1); });
    ASSERT_TRUE(waitFor([&] { return r->currentState() == RecorderState::Opening; }));
    r.reset();
    driverSide.join();
    EXPECT_TRUE(wave().quiesce(4000));
    EXPECT_EQ(wave().openHandles(), 0);
    EXPECT_TRUE(waitFor([&] { return core.expired(); }));
}

TEST_F(Close, InCallFollowsEveryStateOfEveryRecorder) {
    EXPECT_FALSE(isInCall());
    auto r = getRecorder(0);
    EXPECT_FALSE(isInCall());  // Created
    ASSERT_EQ(r->init(kMic, int32_t(std::strlen(kMic)), 640, 8000), 1);
    EXPECT_FALSE(isInCall());  // Ready

    wave().delayOpen(300);
    std::thread opener([&] { EXPECT_EQ(r->open(), 1); });
    ASSERT_TRUE(waitFor([&] { return r->currentState() == RecorderState::Opening; }));
    EXPECT_TRUE(isInCall());  // Opening
    opener.join();
    wave().delayOpen(0);
    EXPECT_TRUE(isInCall());  // Capturing

    wave().delayReset(400);
    std::thread closer([&] { r->close(); });
    ASSERT_TRUE(waitFor([&] { return r->currentState() == RecorderState::Closing; }));
    EXPECT_FALSE(isInCall());  // Closing: no longer active
    closer.join();
    EXPECT_FALSE(isInCall());  // Ready again

    // Closing one recorder while another captures.
    auto other = getRecorder(1);
    ASSERT_EQ(other->init(kLineIn, int32_t(std::strlen(kLineIn)), 640, 8000), 1);
    ASSERT_EQ(other->open(), 1);
    ASSERT_EQ(r->open(), 1);
    std::thread closer2([&] { r->close(); });
    ASSERT_TRUE(waitFor([&] { return r->currentState() == RecorderState::Closing; }));
    EXPECT_TRUE(isInCall());
    closer2.join();
    EXPECT_EQ(closeRecorder(1), 1);
    EXPECT_FALSE(isInCall());
}

TEST_F(Close, PriorityGoesBackToNormalOnlyWhenNothingIsActive) {
    sim::SimKernel& k = sim::kernel();
    auto a = getRecorder(0);
    auto b = getRecorder(1);
    ASSERT_EQ(a->init(kLineIn, int32_t(std::strlen(kLineIn)), 640, 8000), 1);
    ASSERT_EQ(b->init(kMic, int32_t(std::strlen(kMic)), 640, 8000), 1);
    ASSERT_EQ(a->open(), 1);
    ASSERT_EQ(wave().deliver(1), 1);
    char buf[640];
    ASSERT_EQ(a->read(buf, 640, 100), 640);
    EXPECT_EQ(k.priorityCalls(), std::vector<int32_t>{platform::HIGH_PRIORITY_CLASS});
    ASSERT_EQ(b->open(), 1);
    a.reset();
    b.reset();
    EXPECT_EQ(closeRecorder(0), 1);  // recorder 1 still captures: stays high
    EXPECT_EQ(k.priorityCalls(), std::vector<int32_t>{platform::HIGH_PRIORITY_CLASS});
    EXPECT_EQ(closeRecorder(1), 1);
    EXPECT_EQ(k.priorityCalls(),
              (std::vector<int32_t>{platform::HIGH_PRIORITY_CLASS, platform::NORMAL_PRIORITY_CLASS}));

    // A class Java chose itself is left alone.
    auto c = getRecorder(2);
    ASSERT_EQ(c->init(kMic, int32_t(std::strlen(kMic)), 640, 8000), 1);
    ASSERT_EQ(c->open(), 1);
    EXPECT_TRUE(setProcessPriority(platform::ABOVE_NORMAL_PRIORITY_CLASS));
    c.reset();
    EXPECT_EQ(closeRecorder(2), 1);
    EXPECT_EQ(k.lastPriorityClass(), platform::ABOVE_NORMAL_PRIORITY_CLASS);

    // A refused high class still counts as set, and close still lowers it.
    k.refusePriority(true);
    auto d = getRecorder(3);
    ASSERT_EQ(d->init(kMic, int32_t(std::strlen(kMic)), 640, 8000), 1);
    ASSERT_EQ(d->open(), 1);
    ASSERT_EQ(wave().deliver(1), 1);
    ASSERT_EQ(d->read(buf, 640, 100), 640);
    EXPECT_EQ(g_settings.priorityClass.load(), platform::HIGH_PRIORITY_CLASS);
    d.reset();
    EXPECT_EQ(closeRecorder(3), 1);
    EXPECT_EQ(k.lastPriorityClass(), platform::NORMAL_PRIORITY_CLASS);
}
