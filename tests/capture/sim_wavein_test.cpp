// The simulated wave-input driver's own script: the pattern it fills, a
// close it refuses while it holds a block, the faults it injects and the
// names it reports. What every backend must do is the typed contract suite
// (tests/contract).
#include "tests/capture/capture_support.h"

using namespace sonorix;
using namespace sonorix::testing;
using namespace sonorix::platform;

namespace {

struct Recorded {
    std::mutex m;
    std::vector<std::pair<uint32_t, WaveHeader*>> events;
    std::atomic<bool> holdNextData{false};
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};

    static void callback(WaveHandle, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
        auto* self = reinterpret_cast<Recorded*>(instance);
        {
            std::lock_guard<std::mutex> g(self->m);
            self->events.emplace_back(msg, reinterpret_cast<WaveHeader*>(p1));
        }
        if (msg == WIM_DATA && self->holdNextData.exchange(false)) {
            self->held = true;
            while (!self->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::vector<std::pair<uint32_t, WaveHeader*>> snapshot() {
        std::lock_guard<std::mutex> g(m);
        return events;
    }
};

// Declared after the callback's target: closes every handle and waits for
// the driver threads before that target goes away, even when a test fails.
struct EndDriverFirst {
    ~EndDriverFirst() { sim::waveIn().reset(); }
};

class SimWaveInContract : public CaptureTest {
protected:
    WaveHandle openDevice(Recorded& rec) {
        WaveFormat f{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
        WaveHandle h = nullptr;
        EXPECT_EQ(wave().open(&h, 1, f, &Recorded::callback, reinterpret_cast<uintptr_t>(&rec), CALLBACK_FUNCTION),
                  0u);
        return h;
    }
    void queue(WaveHandle h, WaveBlock& b, uint32_t len) {
        b.reset();
        b.header.dwBufferLength = len;
        ASSERT_EQ(wave().prepareHeader(h, &b.header), 0u);
        ASSERT_EQ(wave().addBuffer(h, &b.header), 0u);
    }
};

}  // namespace

TEST_F(SimWaveInContract, FillsInOrderAndHoldsQueuedBlocks) {
    Recorded rec;
    EndDriverFirst end;
    WaveHandle h = openDevice(rec);
    auto blocks = std::make_unique<WaveBlock[]>(3);
    for (int i = 0; i < 3; ++i) queue(h, blocks[i], 64);
    EXPECT_EQ(wave().unprepareHeader(h, &blocks[1].header), WAVERR_STILLPLAYING);
    ASSERT_EQ(wave().start(h), 0u);
    ASSERT_EQ(wave().deliver(2), 2);
    EXPECT_TRUE(isBlock(blocks[0].data, 0, 64));
    EXPECT_TRUE(isBlock(blocks[1].data, 1, 64));
    EXPECT_EQ(blocks[0].header.dwFlags & WHDR_DONE, WHDR_DONE);
    EXPECT_EQ(wave().unprepareHeader(h, &blocks[0].header), 0u);  // done: free
    EXPECT_EQ(wave().unprepareHeader(h, &blocks[2].header), WAVERR_STILLPLAYING);
    EXPECT_EQ(wave().close(h), WAVERR_STILLPLAYING);  // a block is still held
    // Reset hands the rest back done, one WIM_DATA each, then close works.
    ASSERT_EQ(wave().reset(h), 0u);
    EXPECT_EQ(blocks[2].header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(wave().close(h), 0u);
    ASSERT_TRUE(wave().quiesce(2000));
    auto ev = rec.snapshot();
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev.front().first, WIM_OPEN);
    EXPECT_EQ(ev[1], std::make_pair(WIM_DATA, &blocks[0].header));
    EXPECT_EQ(ev[2], std::make_pair(WIM_DATA, &blocks[1].header));
    EXPECT_EQ(ev[3], std::make_pair(WIM_DATA, &blocks[2].header));
    EXPECT_EQ(ev.back().first, WIM_CLOSE);
    // A closed handle stays a harmless argument.
    EXPECT_EQ(wave().reset(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(wave().close(h), MMSYSERR_INVALHANDLE);
}

TEST_F(SimWaveInContract, FaultsHitTheCallTheyName) {
    Recorded rec;
    EndDriverFirst end;
    WaveHandle h = openDevice(rec);
    auto blocks = std::make_unique<WaveBlock[]>(4);
    for (int i = 0; i < 4; ++i) blocks[i].reset();
    wave().failPrepareOnCall(2, MMSYSERR_NOMEM);
    wave().failAddOnCall(1, MMSYSERR_NODRIVER);
    EXPECT_EQ(wave().prepareHeader(h, &blocks[0].header), 0u);
    EXPECT_EQ(wave().prepareHeader(h, &blocks[1].header), MMSYSERR_NOMEM);  // the second call
    EXPECT_EQ(wave().prepareHeader(h, &blocks[1].header), 0u);              // once only
    EXPECT_EQ(wave().addBuffer(h, &blocks[0].header), MMSYSERR_NODRIVER);
    EXPECT_EQ(wave().addBuffer(h, &blocks[0].header), 0u);
    EXPECT_EQ(wave().addBuffer(h, &blocks[2].header), WAVERR_UNPREPARED);
    wave().failStart(MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(wave().start(h), MMSYSERR_NOTSUPPORTED);
    wave().failStart(0);
    EXPECT_EQ(wave().start(h), 0u);
    // A vanished device hands its blocks back and refuses new ones.
    wave().vanish(1);
    EXPECT_EQ(wave().numDevs(), 1u);
    ASSERT_TRUE(waitFor([&] { return rec.snapshot().size() >= 2; }));
    EXPECT_EQ(wave().prepareHeader(h, &blocks[3].header), MMSYSERR_NODRIVER);
    EXPECT_EQ(wave().unprepareHeader(h, &blocks[0].header), 0u);
    EXPECT_EQ(wave().close(h), 0u);
    // Open faults by device and by flags.
    WaveFormat f{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    WaveHandle x = nullptr;
    wave().failOpen(WAVE_MAPPER, MMSYSERR_ALLOCATED, CALLBACK_FUNCTION | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE);
    EXPECT_EQ(wave().open(&x, WAVE_MAPPER, f, &Recorded::callback, 0,
                          CALLBACK_FUNCTION | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE),
              MMSYSERR_ALLOCATED);
    ASSERT_EQ(wave().open(&x, WAVE_MAPPER, f, &Recorded::callback, reinterpret_cast<uintptr_t>(&rec),
                          CALLBACK_FUNCTION),
              0u);
    EXPECT_EQ(wave().close(x), 0u);
    EXPECT_EQ(wave().open(&x, 1, f, &Recorded::callback, 0, CALLBACK_FUNCTION), MMSYSERR_BADDEVICEID);
    f.wBitsPerSample = 8;
    EXPECT_EQ(wave().open(&x, 0, f, &Recorded::callback, 0, CALLBACK_FUNCTION), WAVERR_BADFORMAT);
    EXPECT_TRUE(wave().quiesce(2000));
}

TEST_F(SimWaveInContract, NamesComeInBothWidthsAndCapsFaultsSkipADevice) {
    wave().setDevices({{"Micr\xF3" "fono", u"Micr\u00F3fono"}, {"A very long product name beyond 31 bytes"},
                       {"Gone", u"", MMSYSERR_NODRIVER}});
    char a[kPnameLen];
    char16_t w[kPnameLen];
    ASSERT_EQ(wave().devCapsA(0, a), 0u);
    EXPECT_STREQ(a, "Micr\xF3" "fono");
    ASSERT_EQ(wave().devCapsW(0, w), 0u);
    EXPECT_EQ(std::u16string(w), u"Micr\u00F3fono");
    ASSERT_EQ(wave().devCapsA(1, a), 0u);
    EXPECT_EQ(std::strlen(a), 31u);
    ASSERT_EQ(wave().devCapsW(1, w), 0u);
    EXPECT_EQ(std::u16string(w), u"A very long product name beyond");
    EXPECT_EQ(wave().devCapsA(2, a), MMSYSERR_NODRIVER);
    EXPECT_EQ(wave().devCapsW(3, w), MMSYSERR_BADDEVICEID);
}

// The strict winmm mode catches a core whose callback runs inside the
// driver's (a backend without device threads): its first requeue is a wave
// call inside a driver callback.
TEST_F(SimWaveInContract, StrictModeAbortsOnAWaveCallInsideADriverCallback) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            wave().setStrictWinmm(true, false);
            auto r = openRecorder();
            wave().deliver(1);
        },
        "waveInUnprepareHeader called inside a driver callback");
    // With device threads the same call is fine.
    wave().setStrictWinmm(true);
    auto r = openRecorder();
    ASSERT_EQ(wave().deliver(2), 2);
    char buf[1280];
    EXPECT_EQ(r->read(buf, 1280, 100), 1280);
    r->close();
    expectNothingHeld(*r);
}

TEST_F(SimWaveInContract, StrictModeAbortsOnANotificationAfterTheClose) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Recorded rec;
    sim::strict::Seen seen;
    seen.callback = &Recorded::callback;
    seen.instance = reinterpret_cast<uintptr_t>(&rec);
    seen.closeMessage = WIM_CLOSE;
    auto send = [&](uint32_t msg) { sim::strict::Seen::callbackOf(nullptr, msg, reinterpret_cast<uintptr_t>(&seen), 0, 0); };
    send(WIM_OPEN);
    send(WIM_CLOSE);
    EXPECT_EQ(rec.snapshot().size(), 2u);
    EXPECT_DEATH(send(WIM_DATA), "a notification after the close notification");
    EXPECT_DEATH(
        {
            sim::strict::InDriverCallback in;
            sim::strict::Seen other;
            other.callback = &Recorded::callback;
            other.instance = reinterpret_cast<uintptr_t>(&rec);
            sim::strict::Seen::callbackOf(nullptr, WIM_DATA, reinterpret_cast<uintptr_t>(&other), 0, 0);
        },
        "the application's callback runs inside a driver callback");
}
