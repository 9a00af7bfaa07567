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
        ASSERT_TRUE(waitFor([&] { return rec.currentState() == 2; })) << "the callback did not start a reopen";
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
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms) << "close waits for the reopen";
    driver.join();
    // The reopen finishes its open, then runs the close it was asked for.
    EXPECT_TRUE(waitFor([&] { return rec.currentState() == 1 && in().openHandles() == 0; }))
        << "state " << rec.currentState() << ", " << in().openHandles() << " devices open";
}

TEST_F(RecorderLifecycle, OpenDuringTheDriverThreadsReopenWaitsForIt) {
    const int r = rec.open();
    EXPECT_TRUE(r == 777 || r == 1) << r;
    driver.join();
    EXPECT_EQ(rec.currentState(), 4);
    EXPECT_EQ(in().openHandles(), 1) << "exactly one device for one recorder";
    in().deliver(3, 2000);
    char buf[640];
    EXPECT_EQ(rec.read(buf, 640, 500), 640);
}

}  // namespace
}  // namespace sonorix
