// A recorder's reopen on the driver's thread (after a block could not be
// handed back) meeting a close or an open from a Java thread. Before opens
// and closes were kept apart, the Java close returned while the driver
// thread opened the device again (a recorder capturing after Java closed
// it), and a Java open ran beside the reopen's close on the same ring (the
// stress test's ThreadSanitizer run caught it).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture/AudioRec.h"
#include "playback/AudioPlay.h"
#include "platform/sim/sim.h"

namespace sonorix {
namespace {

using namespace std::chrono_literals;

class RecorderLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        sim::resetAll();
        in().setDevices({sim::SimInDevice{"Microphone (USB Audio)", {}, 0}});
        ASSERT_EQ(rec.init(nullptr, 0, 640, 8000), 1);
        ASSERT_EQ(rec.open(), 1);
        ASSERT_EQ(in().openHandles(), 1);
        // The reopen's close takes a while in its reset; the next block's
        // hand-back fails, so its callback reopens the recorder.
        in().delayReset(300);
        in().failAddOnCall(1, platform::MMSYSERR_ERROR);
        driver = std::thread([this] { in().deliver(1, 5000); });
        ASSERT_TRUE(waitFor([&] { return rec.currentState() == RecorderState::Closing; })) << "the callback did not start a reopen";
    }
    void TearDown() override {
        if (driver.joinable()) driver.join();
        rec.close();
        EXPECT_TRUE(in().quiesce(5000));
        sim::resetAll();
    }
    static sim::SimWaveIn& in() { return sim::waveIn(); }
    template <class F>
    static bool waitFor(F f, std::chrono::milliseconds limit = 3000ms) {
        for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
            if (f()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return f();
    }

    AudioRec rec{0};
    std::thread driver;
};

TEST_F(RecorderLifecycle, CloseDuringTheDriverThreadsReopenEndsClosed) {
    const auto t0 = std::chrono::steady_clock::now();
    rec.close();
    // The reopen's reset takes 300 ms: a close that waited for it would too.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 250ms) << "close waits for the reopen";
    driver.join();
    // The reopen finishes its open, then runs the close it was asked for.
    EXPECT_TRUE(waitFor([&] { return rec.currentState() == RecorderState::Ready && in().openHandles() == 0; }))
        << "state " << rec.currentState() << ", " << in().openHandles() << " devices open";
}

TEST_F(RecorderLifecycle, OpenDuringTheDriverThreadsReopenWaitsForIt) {
    const int r = rec.open();
    EXPECT_TRUE(r == 777 || r == 1) << r;
    driver.join();
    EXPECT_EQ(rec.currentState(), RecorderState::Capturing);
    EXPECT_EQ(in().openHandles(), 1) << "exactly one device for one recorder";
    in().deliver(3, 2000);
    char buf[640];
    EXPECT_EQ(rec.read(buf, 640, 500), 640);
}

}  // namespace
}  // namespace sonorix

namespace sonorix {
namespace {

// A driver reset that overruns its worker's limit and returns later: the
// close worker ran meanwhile, found the driver still holding blocks and was
// refused. The device must not stay open for good (the next open of it
// would find it busy): the close is tried again once the driver lets go.
class HungReset : public ::testing::Test {
protected:
    void SetUp() override { sim::resetAll(); }
    void TearDown() override {
        sim::waveOut().releaseBlocked();
        sim::resetAll();
    }
    template <class F>
    static bool waitFor(F f, std::chrono::milliseconds limit) {
        for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
            if (f()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return f();
    }
};

TEST_F(HungReset, PlayerDeviceClosedOnceTheResetReturns) {
    sim::SimWaveOut& out = sim::waveOut();
    out.setDevices({"Speakers (USB Audio)"});
    out.holdPlayback();  // the written blocks stay with the driver
    AudioPlay p(0);
    ASSERT_EQ(p.init(nullptr, 0, 8000, 1), 1);
    ASSERT_EQ(p.open(), 1);
    char block[640] = {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(p.write(block, 640), 1);
    out.blockReset(1200);  // past the reset worker's 800 ms
    const auto t0 = std::chrono::steady_clock::now();
    p.close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3600ms + 1500ms);
    EXPECT_EQ(p.currentState(), PlayerState::Ready);
    EXPECT_TRUE(waitFor([&] { return out.counters().openStreams == 0; }, 5000ms))
        << out.counters().openStreams << " playback device still open";
}

TEST_F(HungReset, RecorderDeviceClosedOnceTheResetReturns) {
    sim::SimWaveIn& in = sim::waveIn();
    in.setDevices({sim::SimInDevice{"Microphone (USB Audio)", {}, 0}});
    AudioRec r(0);
    ASSERT_EQ(r.init(nullptr, 0, 640, 8000), 1);
    ASSERT_EQ(r.open(), 1);  // manual pace: every block stays queued
    in.delayReset(2600);     // past the reset and unprepare workers' limits
    const auto t0 = std::chrono::steady_clock::now();
    r.close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3100ms + 1500ms);
    EXPECT_EQ(r.currentState(), RecorderState::Ready);
    EXPECT_TRUE(waitFor([&] { return in.openHandles() == 0; }, 6000ms)) << "capture device still open";
    EXPECT_TRUE(in.quiesce(3000));
}

}  // namespace
}  // namespace sonorix
