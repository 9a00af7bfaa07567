// What every wave backend must do (platform/wave.h), run the same way on the
// simulated backend and on the PulseAudio backend against the test server
// (scripts/servers/pulse.sh): callbacks on a thread of the backend's, queued
// blocks held and handed back done in order by reset, reset, close and open
// never waiting for a running callback, a callback that reopens its own
// device, the close notification last and once, a stale handle answering
// MMSYSERR_INVALHANDLE.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "platform/linux/pulse/pulse_wave.h"
#include "platform/sim/sim.h"
#include "tests/pulse/pulse_backend.h"
#include "tests/pulse/pulse_probe.h"

using namespace sonorix;
using namespace sonorix::platform;
using namespace std::chrono_literals;
using probe::Block;
using probe::Clock;
using probe::Events;
using probe::pcm;

namespace {

// Capture is paced in real time (a block every 20 ms) and playback plays
// in real time, as a sound server does.
struct SimBackend {
    static WaveIn& in() { return sim::waveIn(); }
    static WaveOut& out() { return sim::waveOut(); }
    static void setUp() {
        sim::resetAll();
        sim::waveIn().setDevices({{"Microphone (Sim)"}});
        sim::waveIn().setPace(20);
        sim::waveOut().setDevices({"Speakers (Sim)"});
        sim::waveOut().playRealTime(1.0);
    }
    static void tearDown() { sim::resetAll(); }
};

// Device 0 both ways: the loopback microphone and the speakers.
struct PulseBackend {
    static WaveIn& in() { return probe::inp(); }
    static WaveOut& out() { return probe::out(); }
    static void setUp() {
        ASSERT_NE(std::getenv("SONORIX_PULSE_DIR"), nullptr)
            << "no test server: run scripts/servers/pulse.sh start RUNDIR and source RUNDIR/pulse.env";
    }
    static void tearDown() {}
};

struct BackendNames {
    template <class T>
    static std::string GetName(int) {
        return std::is_same_v<T, SimBackend> ? "Sim" : "Pulse";
    }
};

using Backends = ::testing::Types<SimBackend, PulseBackend>;

template <class B>
class WaveContract : public ::testing::Test {
protected:
    void SetUp() override { B::setUp(); }
    void TearDown() override { B::tearDown(); }

    static WaveHandle openIn(Events& ev) {
        WaveHandle h = nullptr;
        EXPECT_EQ(B::in().open(&h, 0, pcm(8000, 1), Events::callback, ev.instance(), CALLBACK_FUNCTION), 0u);
        return h;
    }
    static WaveHandle openOut(Events& ev) {
        WaveHandle h = nullptr;
        EXPECT_EQ(B::out().open(&h, 0, pcm(8000, 1), Events::callback, ev.instance(), CALLBACK_FUNCTION), 0u);
        return h;
    }
    // The close notification came last and once, every notification on a
    // thread of the backend's.
    static void expectClosedLast(Events& ev, uint32_t closeMsg) {
        ASSERT_TRUE(ev.waitClosed());
        auto evs = ev.snapshot();
        ASSERT_FALSE(evs.empty());
        EXPECT_EQ(evs.back().msg, closeMsg);
        EXPECT_EQ(ev.count(closeMsg), 1u);
        for (const auto& e : evs) EXPECT_NE(e.thread, std::this_thread::get_id());
    }
    static long msSince(Clock::time_point t0) { return probe::ms(Clock::now() - t0); }
    // Reset and close of h, then an open of another device, none of which
    // waits for the callback held meanwhile.
    template <class Wave, class Open>
    static WaveHandle resetCloseAndOpen(Wave& wave, WaveHandle h, Open open) {
        auto t0 = Clock::now();
        EXPECT_EQ(wave.reset(h), 0u);
        EXPECT_LT(msSince(t0), 1000);
        t0 = Clock::now();
        EXPECT_EQ(wave.close(h), 0u);
        EXPECT_LT(msSince(t0), 1000);
        t0 = Clock::now();
        WaveHandle h2 = open();
        EXPECT_LT(msSince(t0), 1000);
        return h2;
    }
};

// Holds the first callback of one message inside the caller's hook until
// released (5 s at most), as a caller's callback stuck in its work.
struct HeldCallback {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inside{false};

    void install(Events& ev, uint32_t msg) {
        ev.hook = [this, msg](const probe::Event& e) {
            if (e.msg != msg || inside.exchange(true)) return;
            released.wait_for(5s);
        };
    }
    bool waitInside() {
        for (auto until = Clock::now() + 2s; !inside && Clock::now() < until;) std::this_thread::sleep_for(1ms);
        return inside;
    }
};

TYPED_TEST_SUITE(WaveContract, Backends, BackendNames);

TYPED_TEST(WaveContract, CaptureHoldsQueuedBlocksAndResetHandsThemBackDoneInOrder) {
    WaveIn& in = TypeParam::in();
    Events ev;
    auto ring = probe::blocks(3, 8000);  // 0.5 s each: none fills before the reset
    WaveHandle h = this->openIn(ev);
    for (auto& b : ring) {
        ASSERT_EQ(in.prepareHeader(h, &b->h), 0u);
        ASSERT_EQ(in.addBuffer(h, &b->h), 0u);
        EXPECT_EQ(in.unprepareHeader(h, &b->h), WAVERR_STILLPLAYING);
    }
    ASSERT_EQ(in.start(h), 0u);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(in.reset(h), 0u);
    // Done when reset returns, and free to unprepare.
    for (size_t i = 0; i < ring.size(); ++i) {
        uint32_t f = headerFlags(ring[i]->h);
        EXPECT_TRUE(f & WHDR_DONE) << i;
        EXPECT_FALSE(f & WHDR_INQUEUE) << i;
        EXPECT_EQ(in.unprepareHeader(h, &ring[i]->h), 0u) << i;
    }
    ASSERT_TRUE(ev.waitFor(1s, [&](auto&) { return ev.count(WIM_DATA) == ring.size(); }));
    ASSERT_EQ(in.close(h), 0u);
    this->expectClosedLast(ev, WIM_CLOSE);
    // One WIM_DATA per block, in the order they were queued.
    size_t k = 0;
    for (const auto& e : ev.snapshot()) {
        if (e.msg != WIM_DATA) continue;
        ASSERT_LT(k, ring.size());
        EXPECT_EQ(e.hdr, &ring[k]->h) << k;
        ++k;
    }
}

TYPED_TEST(WaveContract, CaptureCallbackCanCloseAndReopenItsOwnDevice) {
    WaveIn& in = TypeParam::in();
    Events first, second;
    WaveHandle h1 = nullptr, h2 = nullptr;
    std::atomic<uint32_t> reopen{~0u};
    Block b1(320), b2(320);
    first.hook = [&](const probe::Event& e) {
        if (e.msg != WIM_DATA || h2) return;
        // The recorder's reopen path: close this device, open another.
        in.close(h1);
        reopen = in.open(&h2, 0, pcm(8000, 1), Events::callback, second.instance(), CALLBACK_FUNCTION);
        if (reopen == 0 && in.prepareHeader(h2, &b2.h) == 0 && in.addBuffer(h2, &b2.h) == 0) in.start(h2);
    };
    h1 = this->openIn(first);
    ASSERT_EQ(in.prepareHeader(h1, &b1.h), 0u);
    ASSERT_EQ(in.addBuffer(h1, &b1.h), 0u);
    ASSERT_EQ(in.start(h1), 0u);
    ASSERT_TRUE(second.waitFor(2s, [&](auto&) { return second.count(WIM_DATA) == 1; }));
    EXPECT_EQ(reopen.load(), 0u);
    this->expectClosedLast(first, WIM_CLOSE);
    EXPECT_EQ(second.count(WIM_OPEN), 1u);
    EXPECT_EQ(in.close(h2), 0u);
    this->expectClosedLast(second, WIM_CLOSE);
}

TYPED_TEST(WaveContract, ResetCloseAndOpenNeverWaitForARunningCallback) {
    WaveIn& in = TypeParam::in();
    Events ev, other;
    HeldCallback held;
    held.install(ev, WIM_DATA);
    auto ring = probe::blocks(2, 320);
    WaveHandle h = this->openIn(ev);
    for (auto& b : ring) {
        ASSERT_EQ(in.prepareHeader(h, &b->h), 0u);
        ASSERT_EQ(in.addBuffer(h, &b->h), 0u);
    }
    ASSERT_EQ(in.start(h), 0u);
    ASSERT_TRUE(held.waitInside());
    WaveHandle h2 = this->resetCloseAndOpen(in, h, [&] { return this->openIn(other); });
    EXPECT_EQ(ev.count(WIM_CLOSE), 0u);  // not while the callback still runs
    held.release.set_value();
    this->expectClosedLast(ev, WIM_CLOSE);
    EXPECT_EQ(in.close(h2), 0u);
    this->expectClosedLast(other, WIM_CLOSE);
}

TYPED_TEST(WaveContract, PlaybackResetHandsBackEveryBlockWithOneDoneEach) {
    WaveOut& out = TypeParam::out();
    Events ev;
    auto ring = probe::blocks(25, 640);  // 1 s of 40 ms blocks
    WaveHandle h = this->openOut(ev);
    for (auto& b : ring) {
        ASSERT_EQ(out.prepareHeader(h, &b->h), 0u);
        ASSERT_EQ(out.write(h, &b->h), 0u);
    }
    ASSERT_TRUE(ev.waitFor(2s, [&](auto&) { return ev.count(WOM_DONE) >= 3; }));
    auto t0 = Clock::now();
    ASSERT_EQ(out.reset(h), 0u);
    EXPECT_LT(this->msSince(t0), 500);  // not the rest of the second it had queued
    for (size_t i = 0; i < ring.size(); ++i) {
        EXPECT_TRUE(headerFlags(ring[i]->h) & WHDR_DONE) << i;
        EXPECT_EQ(out.unprepareHeader(h, &ring[i]->h), 0u) << i;
    }
    ASSERT_TRUE(ev.waitFor(1s, [&](auto&) { return ev.count(WOM_DONE) == ring.size(); }));
    EXPECT_EQ(out.close(h), 0u);
    this->expectClosedLast(ev, WOM_CLOSE);
    auto evs = ev.snapshot();
    for (size_t i = 0; i < ring.size(); ++i) {
        size_t n = 0;
        for (const auto& e : evs) n += e.msg == WOM_DONE && e.hdr == &ring[i]->h;
        EXPECT_EQ(n, 1u) << i;
    }
}

TYPED_TEST(WaveContract, PlaybackResetCloseAndOpenNeverWaitForARunningCallback) {
    WaveOut& out = TypeParam::out();
    Events ev, other;
    HeldCallback held;
    held.install(ev, WOM_DONE);
    auto ring = probe::blocks(6, 640);
    WaveHandle h = this->openOut(ev);
    for (auto& b : ring) {
        ASSERT_EQ(out.prepareHeader(h, &b->h), 0u);
        ASSERT_EQ(out.write(h, &b->h), 0u);
    }
    ASSERT_TRUE(held.waitInside());
    WaveHandle h2 = this->resetCloseAndOpen(out, h, [&] { return this->openOut(other); });
    // The new device runs although the old driver thread is still held.
    Block b(640);
    ASSERT_EQ(out.prepareHeader(h2, &b.h), 0u);
    ASSERT_EQ(out.write(h2, &b.h), 0u);
    EXPECT_TRUE(other.waitFor(2s, [&](auto&) { return other.count(WOM_DONE) == 1; }));
    EXPECT_EQ(ev.count(WOM_CLOSE), 0u);  // not while the callback still runs
    held.release.set_value();
    EXPECT_EQ(out.close(h2), 0u);
    // Then the blocks' notifications, one each, and the close notification last.
    this->expectClosedLast(ev, WOM_CLOSE);
    auto evs = ev.snapshot();
    for (auto& blk : ring) {
        size_t n = 0;
        for (const auto& e : evs) n += e.msg == WOM_DONE && e.hdr == &blk->h;
        EXPECT_EQ(n, 1u);
    }
    this->expectClosedLast(other, WOM_CLOSE);
}

TYPED_TEST(WaveContract, AStaleHandleAnswersInvalHandle) {
    WaveIn& in = TypeParam::in();
    WaveOut& out = TypeParam::out();
    Events evIn, evOut;
    Block b(320);
    WaveHandle hi = this->openIn(evIn);
    WaveHandle ho = this->openOut(evOut);
    ASSERT_EQ(in.close(hi), 0u);
    ASSERT_EQ(out.close(ho), 0u);
    this->expectClosedLast(evIn, WIM_CLOSE);
    this->expectClosedLast(evOut, WOM_CLOSE);
    EXPECT_EQ(in.prepareHeader(hi, &b.h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(in.addBuffer(hi, &b.h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(in.start(hi), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(in.reset(hi), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(in.close(hi), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(out.prepareHeader(ho, &b.h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(out.write(ho, &b.h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(out.reset(ho), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(out.close(ho), MMSYSERR_INVALHANDLE);
    // Nothing more is sent for a closed handle.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(evIn.snapshot().back().msg, WIM_CLOSE);
    EXPECT_EQ(evOut.snapshot().back().msg, WOM_CLOSE);
}

}  // namespace
