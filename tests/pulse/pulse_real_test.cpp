// The sound backend against a real server (scripts/servers/pulse.sh):
//   outputs 0 speakers "Speakers (Null Output)", 1 headset "Headset Earphone"
//           (role phone), 2 hdmi (a long non-ASCII description);
//   inputs  0 loopmic "Microphone (Loopback)" = what the speakers play,
//           1 headmic "Headset Microphone" = what the headset plays (role phone).
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "device/devices.h"
#include "platform/backend.h"
#include "platform/linux/pulse/pulse_mixer.h"
#include "platform/linux/pulse/pulse_util.h"
#include "platform/linux/pulse/pulse_wave.h"
#include "pulse_backend.h"
#include "pulse_probe.h"

using namespace sonorix::platform;
using namespace sonorix::platform::pulse;
using namespace std::chrono_literals;
using namespace probe;

namespace {


class Real : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("SONORIX_PULSE_DIR"), nullptr)
            << "no test server: run scripts/servers/pulse.sh start RUNDIR and source RUNDIR/pulse.env";
        ASSERT_TRUE(client.ok()) << "the probe cannot reach the test server";
    }
    probe::Client client;
};

// Plays a tone of `ms` milliseconds as 40 ms blocks on an open device,
// holding at most `ahead` blocks queued; returns when every block is done.
struct TonePlayer {
    WaveHandle h;
    uint32_t rate;
    probe::Events& ev;
    std::vector<std::unique_ptr<Block>> ring;
    size_t written = 0;
    TonePlayer(WaveHandle handle, uint32_t r, probe::Events& events)
        : h(handle), rate(r), ev(events), ring(blocks(16, r / 25 * 2)) {}
    bool play(double freq, double amplitude, uint32_t durationMs, size_t ahead = 8,
              const std::function<void(size_t)>& before = {}) {
        uint32_t frames = rate / 25;
        size_t total = durationMs / 40;
        std::vector<int16_t> samples = probe::tone(freq, amplitude, rate, frames * uint32_t(total));
        size_t base = ev.count(WOM_DONE);
        for (size_t k = 0; k < total; ++k) {
            if (!ev.waitFor(3s, [&](auto&) { return ev.count(WOM_DONE) - base + ahead > k; })) return false;
            if (before) before(k);
            Block& b = *ring[written % ring.size()];
            if (headerFlags(b.h) & WHDR_INQUEUE) return false;
            out().unprepareHeader(h, &b.h);
            std::memcpy(b.data, samples.data() + k * frames, frames * 2);
            b.h.dwBufferLength = frames * 2;
            b.h.dwFlags = 0;
            if (out().prepareHeader(h, &b.h) != 0 || out().write(h, &b.h) != 0) return false;
            ++written;
        }
        return ev.waitFor(5s, [&](auto&) { return ev.count(WOM_DONE) - base == total; });
    }
};

}  // namespace

// ---- devices and names --------------------------------------------------------

TEST_F(Real, DevicesAreSinksAndNonMonitorSourcesInServerOrder) {
    ASSERT_EQ(out().numDevs(), 3u);
    ASSERT_EQ(inp().numDevs(), 2u);
    struct Expect {
        bool output;
        uint32_t id;
        std::string a;
        std::u16string w;
    };
    const Expect cases[] = {
        {true, 0, "Speakers (Null Output)", u"Speakers (Null Output)"},
        {true, 1, "Headset Earphone", u"Headset Earphone"},
        // 31 characters in UTF-16; 31 bytes of whole characters in UTF-8.
        {true, 2, "Digital Output (HDMI) \u2013 \u00dcn\u00ef", u"Digital Output (HDMI) \u2013 \u00dcn\u00efc\u00f8d\u00e9"},
        {false, 0, "Microphone (Loopback)", u"Microphone (Loopback)"},
        {false, 1, "Headset Microphone", u"Headset Microphone"},
    };
    for (const auto& c : cases) {
        char a[kPnameLen];
        char16_t w[kPnameLen];
        uint32_t ra = c.output ? out().devCapsA(c.id, a) : inp().devCapsA(c.id, a);
        uint32_t rw = c.output ? out().devCapsW(c.id, w) : inp().devCapsW(c.id, w);
        ASSERT_EQ(ra, 0u);
        ASSERT_EQ(rw, 0u);
        EXPECT_EQ(std::string(a), c.a);
        EXPECT_EQ(std::u16string(w), c.w);
    }
    // The snapshot a device choice works on holds the same names, from one query.
    std::vector<DeviceName> outs, ins;
    out().devNames(outs);
    inp().devNames(ins);
    ASSERT_EQ(outs.size(), 3u);
    ASSERT_EQ(ins.size(), 2u);
    for (const auto& c : cases) {
        const DeviceName& d = (c.output ? outs : ins)[c.id];
        EXPECT_TRUE(d.hasA && d.hasW);
        EXPECT_EQ(std::string(d.a), c.a);
        EXPECT_EQ(std::u16string(d.w), c.w);
    }
    char a[kPnameLen];
    char16_t w[kPnameLen];
    EXPECT_EQ(out().devCapsA(3, a), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(inp().devCapsW(2, w), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(inp().devCapsA(WAVE_MAPPER, a), MMSYSERR_BADDEVICEID);
    // The native backend hands these services to the core.
    EXPECT_NE(dynamic_cast<PulseWaveIn*>(nativeBackend().waveIn), nullptr);
    EXPECT_NE(dynamic_cast<PulseWaveOut*>(nativeBackend().waveOut), nullptr);
    EXPECT_NE(dynamic_cast<PulseMixer*>(nativeBackend().mixer), nullptr);
}

TEST_F(Real, CountFollowsDevicesThatComeAndGo) {
    uint32_t sinkModule = client.loadModule(
        "module-null-sink", "sink_name=extra sink_properties='device.description=\"Extra Speakers\"'");
    ASSERT_NE(sinkModule, PA_INVALID_INDEX);
    uint32_t sourceModule = client.loadModule(
        "module-remap-source",
        "master=extra.monitor source_name=extramic source_properties='device.description=\"Extra Mic\"'");
    ASSERT_NE(sourceModule, PA_INVALID_INDEX);
    // pipewire-pulse answers a module load before it lists the device the
    // module makes (and an unload before the device is gone).
    auto settled = [](auto& dev, uint32_t n) {
        for (int i = 0; i < 100 && dev.numDevs() != n; ++i) std::this_thread::sleep_for(20ms);
        return dev.numDevs();
    };
    EXPECT_EQ(settled(out(), 4u), 4u);
    EXPECT_EQ(settled(inp(), 3u), 3u);  // the new sink's monitor is not an input
    char a[kPnameLen];
    ASSERT_EQ(out().devCapsA(3, a), 0u);
    EXPECT_STREQ(a, "Extra Speakers");
    ASSERT_EQ(inp().devCapsA(2, a), 0u);
    EXPECT_STREQ(a, "Extra Mic");
    EXPECT_EQ(mix().numDevs(), 4u);
    EXPECT_EQ(sonorix::device::chooseDevice(out(), "Extra Speakers"), 3);

    ASSERT_TRUE(client.unloadModule(sourceModule));
    ASSERT_TRUE(client.unloadModule(sinkModule));
    EXPECT_EQ(settled(out(), 3u), 3u);
    EXPECT_EQ(settled(inp(), 2u), 2u);
    EXPECT_EQ(out().devCapsA(3, a), MMSYSERR_BADDEVICEID);
}

TEST_F(Real, NameChoiceFindsDevicesByTheirProductNames) {
    struct Case {
        bool output;
        const char* name;
        int32_t id;
    };
    const Case cases[] = {
        {false, "Microphone (Loopback)", 0},
        {false, "Headset Microphone", 1},
        {false, "Headset Microphone (USB)", 1},  // a prefix pass
        {false, "default", -1},
        {true, "Speakers (Null Output)", 0},
        {true, "Headset", 1},
        // The full description is longer than the product name: the
        // 30-character pass finds it.
        {true, "Digital Output (HDMI) \u2013 \u00dcn\u00efc\u00f8d\u00e9 Long Name", 2},
        {true, "Nothing Like It", -1},
    };
    for (const auto& c : cases) {
        int32_t id = c.output ? sonorix::device::chooseDevice(out(), c.name) : sonorix::device::chooseDevice(inp(), c.name);
        EXPECT_EQ(id, c.id) << c.name;
    }
}

// ---- open ---------------------------------------------------------------------

TEST_F(Real, StreamsLandOnTheChosenDeviceWithTheirProperties) {
    struct Case {
        bool output;
        uint32_t id;
        uint32_t flags;
        const char* device;
        bool phone;
    };
    const Case cases[] = {
        {true, WAVE_MAPPER, CALLBACK_FUNCTION, "speakers", false},
        {true, WAVE_MAPPER, CALLBACK_FUNCTION | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE, "headset", true},
        {true, 2, CALLBACK_FUNCTION, "hdmi", false},
        {false, WAVE_MAPPER, CALLBACK_FUNCTION, "loopmic", false},
        {false, WAVE_MAPPER, CALLBACK_FUNCTION | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE, "headmic", true},
        {false, 1, CALLBACK_FUNCTION, "headmic", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + (c.phone ? " (communication)" : ""));
        probe::Events ev;
        WaveHandle h = nullptr;
        uint32_t r = c.output ? out().open(&h, c.id, pcm(8000, 1), probe::Events::callback, ev.instance(), c.flags)
                              : inp().open(&h, c.id, pcm(8000, 1), probe::Events::callback, ev.instance(), c.flags);
        ASSERT_EQ(r, 0u);
        uint32_t index = c.output ? out().stream(h)->serverIndex() : inp().stream(h)->serverIndex();
        probe::StreamInfo s = c.output ? client.sinkInput(index) : client.sourceOutput(index);
        uint32_t device = c.output ? client.sink(c.device).index : client.source(c.device).index;
        EXPECT_EQ(s.device, device);
        EXPECT_EQ(s.props["application.name"], "sonorix");
        EXPECT_EQ(s.props["filter.suppress"], "echo-cancel");
        EXPECT_EQ(s.props.count("media.role") ? s.props["media.role"] : "", c.phone ? "phone" : "");
        EXPECT_EQ(s.sampleFormat.rate, 8000u);
        EXPECT_EQ(s.sampleFormat.channels, 1u);
        EXPECT_EQ(s.sampleFormat.format, PA_SAMPLE_S16LE);
        // Only the communication stream may be moved by the server or a user.
        const char* other = c.output ? "hdmi" : "loopmic";
        if (std::strcmp(other, c.device) == 0) other = c.output ? "speakers" : "headmic";
        bool moved = c.output ? client.moveSinkInput(index, other) : client.moveSourceOutput(index, other);
        EXPECT_EQ(moved, c.phone);
        EXPECT_EQ(c.output ? out().close(h) : inp().close(h), 0u);
    }
}

TEST_F(Real, OpenAndCloseNotificationsComeFromTheDriverThread) {
    for (bool output : {true, false}) {
        SCOPED_TRACE(output ? "output" : "input");
        probe::Events ev;
        WaveHandle h = nullptr;
        auto me = std::this_thread::get_id();
        uint32_t r = output ? out().open(&h, 0, pcm(16000, 2), probe::Events::callback, ev.instance(), CALLBACK_FUNCTION)
                            : inp().open(&h, 0, pcm(16000, 2), probe::Events::callback, ev.instance(), CALLBACK_FUNCTION);
        ASSERT_EQ(r, 0u);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(ev.waitFor(2s, [](auto& l) { return !l.empty(); }));
        auto open = ev.snapshot().front();
        EXPECT_EQ(open.msg, output ? WOM_OPEN : WIM_OPEN);
        EXPECT_NE(open.thread, me);
        EXPECT_NE(open.threadName, "sonorix-pulse");  // not libpulse's main loop
        EXPECT_EQ(output ? out().close(h) : inp().close(h), 0u);
        ASSERT_TRUE(ev.waitFor(2s, [](auto& l) { return l.size() == 2; }));
        auto all = ev.snapshot();
        EXPECT_EQ(all[1].msg, output ? WOM_CLOSE : WIM_CLOSE);
        EXPECT_EQ(all[1].thread, open.thread);
        // The handle is gone, and stays a harmless argument.
        Block b(640);
        EXPECT_EQ(output ? out().close(h) : inp().close(h), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(output ? out().prepareHeader(h, &b.h) : inp().prepareHeader(h, &b.h), MMSYSERR_INVALHANDLE);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(ev.snapshot().size(), 2u);
    }
    // Made-up handles are refused.
    Block b(640);
    EXPECT_EQ(out().write(reinterpret_cast<WaveHandle>(0x1234), &b.h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(inp().addBuffer(nullptr, &b.h), MMSYSERR_INVALHANDLE);
}

// A caller that frees its callback's object as soon as it may: the probe's
// own recorder of notifications, destroyed right after close returns, while
// the driver thread may still owe it the open and close notifications (a
// use after free under AddressSanitizer, were it not waited for).
TEST_F(Real, NotificationsNeverReachAFreedRecorderOfThem) {
    for (int i = 0; i < 200; ++i) {
        const bool output = i % 2 == 0;
        auto ev = std::make_unique<probe::Events>();
        WaveHandle h = nullptr;
        uint32_t r = output ? out().open(&h, 0, pcm(8000, 1), probe::Events::callback, ev->instance(), CALLBACK_FUNCTION)
                            : inp().open(&h, 0, pcm(8000, 1), probe::Events::callback, ev->instance(), CALLBACK_FUNCTION);
        ASSERT_EQ(r, 0u) << i;
        ASSERT_EQ(output ? out().close(h) : inp().close(h), 0u) << i;
        ev.reset();
    }
}

TEST_F(Real, FormatsTheServerCannotTakeFailWithAWaveCode) {
    struct Case {
        const char* what;
        WaveFormat f;
    };
    WaveFormat f8 = pcm(8000, 1);
    f8.wBitsPerSample = 8, f8.nBlockAlign = 1, f8.nAvgBytesPerSec = 8000;
    WaveFormat flt = pcm(8000, 1);
    flt.wFormatTag = 3;
    WaveFormat align = pcm(8000, 2);
    align.nBlockAlign = 2;
    const Case cases[] = {
        {"8-bit", f8},
        {"float tag", flt},
        {"0 channels", WaveFormat{WAVE_FORMAT_PCM, 0, 8000, 0, 0, 16, 0}},
        {"33 channels", pcm(8000, 33)},
        {"0 Hz", pcm(0, 1)},
        {"500 kHz", pcm(500000, 1)},
        {"block align", align},
    };
    for (const auto& c : cases) {
        WaveHandle h = reinterpret_cast<WaveHandle>(1);
        EXPECT_EQ(out().open(&h, 0, c.f, nullptr, 0, 0), WAVERR_BADFORMAT) << c.what;
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(inp().open(&h, 0, c.f, nullptr, 0, 0), WAVERR_BADFORMAT) << c.what;
    }
    WaveHandle h;
    EXPECT_EQ(out().open(&h, 3, pcm(8000, 1), nullptr, 0, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(inp().open(&h, 2, pcm(8000, 1), nullptr, 0, 0), MMSYSERR_BADDEVICEID);
    // Rates and channel counts the server converts are fine.
    for (WaveFormat f : {pcm(11025, 1), pcm(44100, 2), pcm(96000, 6)}) {
        ASSERT_EQ(out().open(&h, 0, f, nullptr, 0, 0), 0u) << f.nSamplesPerSec;
        EXPECT_EQ(out().close(h), 0u);
    }
}

// ---- capture --------------------------------------------------------------------

TEST_F(Real, CaptureFillsBlocksInOrderOnTheDriverThread) {
    probe::Events ev;
    std::vector<int16_t> captured;
    WaveHandle h = nullptr;
    auto ring = blocks(8, 640, 0x55);
    std::thread::id driver;
    // Like the recorder: keep the data, hand the block straight back.
    ev.hook = [&](const probe::Event& e) {
        if (e.msg != WIM_DATA) return;
        driver = e.thread;
        auto* p = reinterpret_cast<const int16_t*>(e.hdr->lpData);
        captured.insert(captured.end(), p, p + e.bytes / 2);
        storeHeaderFlags(*e.hdr, 0);
        if (inp().prepareHeader(h, e.hdr) == 0) inp().addBuffer(h, e.hdr);
    };
    ASSERT_EQ(inp().open(&h, 0, pcm(8000, 1), probe::Events::callback, ev.instance(), CALLBACK_FUNCTION), 0u);
    for (auto& b : ring) {
        ASSERT_EQ(inp().prepareHeader(h, &b->h), 0u);
        ASSERT_EQ(inp().addBuffer(h, &b->h), 0u);
        EXPECT_EQ(inp().unprepareHeader(h, &b->h), WAVERR_STILLPLAYING);
        EXPECT_EQ(inp().addBuffer(h, &b->h), WAVERR_STILLPLAYING);
    }
    ASSERT_EQ(inp().start(h), 0u);
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(probe::play("speakers", probe::tone(1000, 8000, 8000, 12000), 8000, 1));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(inp().reset(h), 0u);
    auto evs = ev.snapshot();
    ASSERT_EQ(inp().close(h), 0u);
    EXPECT_TRUE(ev.waitClosed());

    // One notification per full block, in the order the blocks were queued.
    size_t data = 0;
    for (auto& e : evs) {
        if (e.msg != WIM_DATA) continue;
        if (data < 40) {  // before the reset: full blocks
            EXPECT_EQ(e.hdr, &ring[data % ring.size()]->h) << data;
            EXPECT_EQ(e.bytes, 640u);
            EXPECT_TRUE(e.flagsAtCall & WHDR_DONE);
            EXPECT_FALSE(e.flagsAtCall & WHDR_INQUEUE);
            EXPECT_EQ(e.thread, driver);
            EXPECT_NE(e.threadName, "sonorix-pulse");
        }
        ++data;
    }
    EXPECT_GE(data, 35u);  // about 2 s of 80 ms blocks
    EXPECT_NE(driver, std::this_thread::get_id());

    // The tone arrives as it was played.
    size_t start = probe::onset(captured, 2000);
    ASSERT_NE(start, SIZE_MAX);
    ASSERT_GT(captured.size(), start + 11000);
    double f = probe::frequency(captured, 8000, start + 800, start + 10800);
    double level = probe::level(captured, start + 800, start + 10800);
    EXPECT_NEAR(f, 1000.0, 2.0);
    // The server averages the stereo monitor down to mono: the level the
    // tone was played at, on every server.
    EXPECT_NEAR(20 * std::log10(level / (8000 / std::sqrt(2.0))), 0.0, 0.5);
}

TEST_F(Real, CaptureResetReturnsEveryQueuedBlockDone) {
    probe::Events ev;
    WaveHandle h = nullptr;
    auto ring = blocks(4, 8000, 0x55);  // 0.5 s each at 8 kHz
    ASSERT_EQ(inp().open(&h, 0, pcm(8000, 1), probe::Events::callback, ev.instance(), CALLBACK_FUNCTION), 0u);
    for (auto& b : ring) {
        ASSERT_EQ(inp().prepareHeader(h, &b->h), 0u);
        ASSERT_EQ(inp().addBuffer(h, &b->h), 0u);
    }
    ASSERT_EQ(inp().start(h), 0u);
    std::this_thread::sleep_for(250ms);
    ASSERT_EQ(inp().reset(h), 0u);
    // Done when reset returns, the partly filled one too.
    for (size_t i = 0; i < ring.size(); ++i) {
        WaveHeader& hd = ring[i]->h;
        EXPECT_TRUE(hd.dwFlags & WHDR_DONE) << i;
        EXPECT_FALSE(hd.dwFlags & WHDR_INQUEUE) << i;
        EXPECT_EQ(inp().unprepareHeader(h, &hd), 0u) << i;
    }
    EXPECT_GT(ring[0]->h.dwBytesRecorded, 0u);
    EXPECT_LT(ring[0]->h.dwBytesRecorded, 8000u);
    for (size_t i = 1; i < ring.size(); ++i) EXPECT_EQ(ring[i]->h.dwBytesRecorded, 0u);
    // The unfilled rest is silence, not stale memory.
    for (uint32_t k = ring[0]->h.dwBytesRecorded; k < 8000; ++k) ASSERT_EQ(ring[0]->data[k], 0) << k;
    ASSERT_TRUE(ev.waitFor(1s, [&](auto&) { return ev.count(WIM_DATA) == 4; }));
    // Stopped: nothing more arrives, and a fresh start captures again.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(ev.count(WIM_DATA), 4u);
    Block small(320);
    ASSERT_EQ(inp().prepareHeader(h, &small.h), 0u);
    ASSERT_EQ(inp().addBuffer(h, &small.h), 0u);
    ASSERT_EQ(inp().start(h), 0u);
    ASSERT_TRUE(ev.waitFor(1s, [&](auto&) { return ev.count(WIM_DATA) == 5; }));
    EXPECT_EQ(small.h.dwBytesRecorded, 320u);
    EXPECT_EQ(inp().close(h), 0u);
    EXPECT_TRUE(ev.waitClosed());
}

// Two calls may record one microphone: each recorder hears all of it.
// PipeWire's pulse server starved the second of two record streams on one
// connection (all its reads woken without data), so each has its own.
TEST_F(Real, TwoRecordersOfOneSourceBothHearIt) {
    struct Recorder {
        probe::Events ev;
        WaveHandle h = nullptr;
        std::vector<std::unique_ptr<Block>> ring = blocks(8, 640, 0x55);
        std::vector<int16_t> captured;  // read once the device has closed
    };
    Recorder recs[2];
    for (Recorder& r : recs) {
        // The second opens while the first runs, as a second call would.
        if (&r != recs) {
            ASSERT_TRUE(recs[0].ev.waitFor(2s, [&](auto&) { return recs[0].ev.count(WIM_DATA) > 0; }));
        }
        r.ev.hook = [&r](const probe::Event& e) {
            if (e.msg != WIM_DATA) return;
            auto* p = reinterpret_cast<const int16_t*>(e.hdr->lpData);
            r.captured.insert(r.captured.end(), p, p + e.bytes / 2);
            storeHeaderFlags(*e.hdr, 0);
            if (inp().prepareHeader(r.h, e.hdr) == 0) inp().addBuffer(r.h, e.hdr);
        };
        ASSERT_EQ(inp().open(&r.h, 0, pcm(8000, 1), probe::Events::callback, r.ev.instance(), CALLBACK_FUNCTION), 0u);
        for (auto& b : r.ring) {
            ASSERT_EQ(inp().prepareHeader(r.h, &b->h), 0u);
            ASSERT_EQ(inp().addBuffer(r.h, &b->h), 0u);
        }
        ASSERT_EQ(inp().start(r.h), 0u);
    }
    ASSERT_TRUE(probe::play("speakers", probe::tone(1000, 8000, 8000, 12000), 8000, 1));  // 1.5 s
    for (Recorder& r : recs) {
        ASSERT_EQ(inp().reset(r.h), 0u);
        ASSERT_EQ(inp().close(r.h), 0u);
        ASSERT_TRUE(r.ev.waitClosed());
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "first recorder" : "second recorder");
        const auto& c = recs[i].captured;
        size_t start = probe::onset(c, 2000);
        ASSERT_NE(start, SIZE_MAX) << c.size() << " samples, no tone";
        // At least 1 s of the tone (an idle monitor may start a little late).
        ASSERT_GT(c.size(), start + 8000);
        EXPECT_NEAR(probe::frequency(c, 8000, start + 800, start + 8000), 1000.0, 2.0);
    }
}

// ---- playback -------------------------------------------------------------------

TEST_F(Real, PlaybackDoneFollowsThePlayedPosition) {
    probe::Events ev;
    WaveHandle h = nullptr;
    ASSERT_EQ(out().open(&h, 0, pcm(8000, 1), probe::Events::callback, ev.instance(), CALLBACK_FUNCTION), 0u);
    auto ring = blocks(10, 640);  // 40 ms each
    auto samples = probe::tone(440, 6000, 8000, 3200);
    auto t0 = Clock::now();
    for (size_t i = 0; i < ring.size(); ++i) {
        std::memcpy(ring[i]->data, samples.data() + i * 320, 640);
        ASSERT_EQ(out().prepareHeader(h, &ring[i]->h), 0u);
        ASSERT_EQ(out().write(h, &ring[i]->h), 0u);
    }
    EXPECT_EQ(out().unprepareHeader(h, &ring[9]->h), WAVERR_STILLPLAYING);
    ASSERT_TRUE(ev.waitFor(3s, [&](auto&) { return ev.count(WOM_DONE) == 10; }));
    std::vector<probe::Event> done;
    for (auto& e : ev.snapshot())
        if (e.msg == WOM_DONE) done.push_back(e);
    for (size_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(done[i].hdr, &ring[i]->h);
        EXPECT_TRUE(done[i].flagsAtCall & WHDR_DONE);
        EXPECT_FALSE(done[i].flagsAtCall & WHDR_INQUEUE);
        EXPECT_NE(done[i].threadName, "sonorix-pulse");
        // Not before the block can have been played (the sink takes a few
        // ms ahead), and not long after.
        long at = ms(done[i].at - t0);
        EXPECT_GE(at, long(40 * (i + 1)) - 40) << i;
        EXPECT_LE(at, long(40 * (i + 1)) + 1000) << i;
    }
    // The last block too, though nothing follows it.
    EXPECT_EQ(out().unprepareHeader(h, &ring[9]->h), 0u);

    // After the queue ran dry a new block plays and comes back as well.
    std::this_thread::sleep_for(300ms);
    Block late(640);
    auto t1 = Clock::now();
    ASSERT_EQ(out().prepareHeader(h, &late.h), 0u);
    ASSERT_EQ(out().write(h, &late.h), 0u);
    ASSERT_TRUE(ev.waitFor(2s, [&](auto&) { return ev.count(WOM_DONE) == 11; }));
    long lateAt = ms(ev.snapshot().back().at - t1);
    EXPECT_GE(lateAt, 0);
    EXPECT_LE(lateAt, 1000);
    EXPECT_EQ(out().close(h), 0u);
    EXPECT_TRUE(ev.waitClosed());
}

TEST_F(Real, PlayedAudioReachesTheDeviceWhole) {
    // Odd block lengths split frames across blocks; the bytes still play in
    // order and every block comes back.
    probe::Recorder rec("loopmic", 8000);
    ASSERT_TRUE(rec.ok());
    probe::Events ev;
    WaveHandle h = nullptr;
    ASSERT_EQ(out().open(&h, 0, pcm(8000, 2), probe::Events::callback, ev.instance(), CALLBACK_FUNCTION), 0u);
    auto samples = probe::tone(750, 7000, 8000, 8000, 2);  // 1 s stereo
    const char* bytes = reinterpret_cast<const char*>(samples.data());
    size_t total = samples.size() * 2, off = 0;
    std::vector<std::unique_ptr<Block>> ring;
    std::this_thread::sleep_for(100ms);
    for (uint32_t len = 999; off < total; len = len == 999 ? 1001 : 999) {
        uint32_t n = uint32_t(std::min<size_t>(len, total - off));
        ring.push_back(std::make_unique<Block>(n));
        std::memcpy(ring.back()->data, bytes + off, n);
        off += n;
        ASSERT_EQ(out().prepareHeader(h, &ring.back()->h), 0u);
        ASSERT_EQ(out().write(h, &ring.back()->h), 0u);
    }
    ASSERT_TRUE(ev.waitFor(3s, [&](auto&) { return ev.count(WOM_DONE) == ring.size(); }));
    std::this_thread::sleep_for(200ms);
    rec.stop();
    auto got = rec.samples();
    size_t start = probe::onset(got, 2000);
    ASSERT_NE(start, SIZE_MAX);
    EXPECT_NEAR(probe::frequency(got, 8000, start + 400, start + 7600), 750.0, 2.0);
    EXPECT_NEAR(probe::level(got, start + 400, start + 7600), 7000 / std::sqrt(2.0), 700);
    // Lasting the second it should, without gaps.
    size_t end = start;
    for (size_t i = start; i < got.size(); ++i)
        if (std::abs(int(got[i])) > 2000) end = i;
    EXPECT_NEAR(double(end - start), 8000.0, 160.0);
    EXPECT_EQ(out().close(h), 0u);
    EXPECT_TRUE(ev.waitClosed());
}

TEST_F(Real, BlocksBetweenPausesPlayWholeAndComeBack) {
    // Each block is followed by a pause: the stream runs dry every time. A
    // server that keeps a remainder shorter than its cycle must still play
    // it and report the block done; after the pause the next block must
    // start where the server reads, not be cut or repeated. Odd lengths
    // leave remainders of every size.
    probe::Recorder rec("loopmic", 8000);
    ASSERT_TRUE(rec.ok());
    probe::Events ev;
    WaveHandle h = nullptr;
    ASSERT_EQ(out().open(&h, 0, pcm(8000, 1), probe::Events::callback, ev.instance(), CALLBACK_FUNCTION), 0u);
    // A silent block first: a new stream's start is not what is measured.
    const uint32_t frames[] = {400, 800, 777, 1203, 95};
    std::vector<std::unique_ptr<Block>> ring;
    std::this_thread::sleep_for(100ms);
    for (uint32_t n : frames) {
        ring.push_back(std::make_unique<Block>(n * 2));
        // The level rises over the first 100 samples, so the level a burst
        // starts at shows whether its start was skipped, and falls to zero
        // over the last 100, so a resampler's tail is not heard as a start.
        auto samples = probe::tone(1000, ring.size() == 1 ? 0 : 12000, 8000, n);
        for (uint32_t i = 0; i < n; ++i) {
            double rise = i < 100 ? 0.25 + 0.0075 * i : 1.0, fall = std::min(1.0, (n - 1 - i) / 100.0);
            samples[i] = int16_t(samples[i] * std::min(rise, fall));
        }
        std::memcpy(ring.back()->data, samples.data(), n * 2);
        ASSERT_EQ(out().prepareHeader(h, &ring.back()->h), 0u);
        auto t0 = Clock::now();
        ASSERT_EQ(out().write(h, &ring.back()->h), 0u);
        ASSERT_TRUE(ev.waitFor(2s, [&](auto&) { return ev.count(WOM_DONE) == ring.size(); })) << n;
        long at = ms(ev.snapshot().back().at - t0);
        EXPECT_GE(at, long(n / 8) - 40) << n;  // not before it can have played
        EXPECT_LE(at, long(n / 8) + 1000) << n;
        std::this_thread::sleep_for(300ms);
    }
    rec.stop();
    EXPECT_EQ(out().close(h), 0u);
    EXPECT_TRUE(ev.waitClosed());

    // One burst per tone block, starting quietly (a skipped start loses a
    // server cycle, 40 samples or more here, and begins loud) and as long
    // as its block.
    auto got = rec.samples();
    size_t from = 0;
    for (uint32_t n : std::span(frames).subspan(1)) {
        size_t start = probe::onset(got, 2000, from);
        ASSERT_NE(start, SIZE_MAX) << n;
        int first = 0;
        for (size_t i = start; i < start + 16 && i < got.size(); ++i) first = std::max(first, std::abs(int(got[i])));
        EXPECT_LT(first, 5500) << n;
        size_t end = start;
        for (size_t i = start; i < got.size() && i < end + 400; ++i)
            if (std::abs(int(got[i])) > 2000) end = i;
        // Above the onset level from about 2 ms in to about 2 ms before the end.
        EXPECT_NEAR(double(end - start + 1), double(n) - 20, 12.0) << n;
        from = end + 1;
    }
    EXPECT_EQ(probe::onset(got, 2000, from), SIZE_MAX) << "a block played twice";
}

TEST_F(Real, PlaybackResetReturnsEveryBlockWithOneDoneEach) {
    probe::Recorder rec("loopmic", 8000);
    ASSERT_TRUE(rec.ok());
    probe::Events ev;
    WaveHandle h = nullptr;
    ASSERT_EQ(out().open(&h, 0, pcm(8000, 1), probe::Events::callback, ev.instance(), CALLBACK_FUNCTION), 0u);
    auto ring = blocks(25, 640);  // 1 s
    auto samples = probe::tone(500, 6000, 8000, 8000);
    for (size_t i = 0; i < ring.size(); ++i) {
        std::memcpy(ring[i]->data, samples.data() + i * 320, 640);
        ASSERT_EQ(out().prepareHeader(h, &ring[i]->h), 0u);
        ASSERT_EQ(out().write(h, &ring[i]->h), 0u);
    }
    ASSERT_TRUE(ev.waitFor(2s, [&](auto&) { return ev.count(WOM_DONE) >= 3; }));
    auto t0 = Clock::now();
    ASSERT_EQ(out().reset(h), 0u);
    EXPECT_LT(ms(Clock::now() - t0), 500);  // not the rest of the second it had queued
    for (size_t i = 0; i < ring.size(); ++i) {
        EXPECT_TRUE(ring[i]->h.dwFlags & WHDR_DONE) << i;
        EXPECT_EQ(out().unprepareHeader(h, &ring[i]->h), 0u) << i;
    }
    ASSERT_TRUE(ev.waitFor(1s, [&](auto&) { return ev.count(WOM_DONE) == ring.size(); }));
    std::this_thread::sleep_for(300ms);
    auto evs = ev.snapshot();
    for (size_t i = 0; i < ring.size(); ++i) {
        size_t n = 0;
        for (auto& e : evs) n += e.msg == WOM_DONE && e.hdr == &ring[i]->h;
        EXPECT_EQ(n, 1u) << i;
    }
    // The rest of the second was not played.
    rec.stop();
    auto got = rec.samples();
    size_t start = probe::onset(got, 2000);
    ASSERT_NE(start, SIZE_MAX);
    size_t end = start;
    for (size_t i = start; i < got.size(); ++i)
        if (std::abs(int(got[i])) > 2000) end = i;
    EXPECT_LT(end - start, 8000u * 6 / 10);
    // The device plays on after a reset.
    Block again(640);
    std::memcpy(again.data, samples.data(), 640);
    ASSERT_EQ(out().prepareHeader(h, &again.h), 0u);
    ASSERT_EQ(out().write(h, &again.h), 0u);
    ASSERT_TRUE(ev.waitFor(2s, [&](auto&) { return ev.count(WOM_DONE) == ring.size() + 1; }));
    EXPECT_EQ(out().close(h), 0u);
    EXPECT_TRUE(ev.waitClosed());
}

// The fast rate plays the queue 1.0625 times as fast by the device's clock
// and keeps the tone's pitch; switching in and out in the middle of the tone
// leaves no gap and no click.
TEST_F(Real, SpeedUpPlaysFasterAtTheSamePitchAndBack) {
    probe::Recorder rec("loopmic", 8000);
    ASSERT_TRUE(rec.ok());
    probe::Events ev;
    WaveHandle h = nullptr;
    ASSERT_EQ(out().open(&h, 0, pcm(8000, 1), probe::Events::callback, ev.instance(), CALLBACK_FUNCTION), 0u);
    TonePlayer player(h, 8000, ev);
    // What the recorder holds before the first write is not this tone (its
    // first cycle may carry what an earlier stream left on the monitor).
    ASSERT_TRUE(rec.waitFor(2s, [](auto& got) { return !got.empty(); }));
    size_t first = 0;

    // 4 s of one tone: 1 s normal, 2 s fast, 1 s normal.
    ASSERT_TRUE(player.play(1000, 7000, 4000, 8, [&](size_t k) {
        if (k == 0) first = rec.samples().size();
        if (k == 25) {
            EXPECT_EQ(out().setPlaybackRate(h, kRateFast), 0u);
        }
        if (k == 75) {
            EXPECT_EQ(out().setPlaybackRate(h, kRateNormal), 0u);
        }
    }));
    std::this_thread::sleep_for(300ms);
    // A stream that runs dry while fast: what the stretcher held still
    // plays, and every block comes back done.
    size_t mark = rec.samples().size();
    ASSERT_EQ(out().setPlaybackRate(h, kRateFast), 0u);
    ASSERT_TRUE(player.play(1000, 7000, 1000)) << "every block done";
    std::this_thread::sleep_for(300ms);
    rec.stop();
    auto got = rec.samples();

    auto loudEnd = [&](size_t from) {
        size_t end = from;
        while (end + 80 <= got.size() && probe::rms(got, end, end + 80) > 2000) end += 80;
        return end;
    };
    // The tone is the first loud stretch of at least half a second from the
    // first write on: a piece an earlier stream left on the monitor may
    // still arrive after that write, when the machine is loaded.
    size_t s1 = probe::onset(got, 2000, first), end = s1;
    while (s1 < mark && (end = loudEnd(s1)) - s1 < 4000) s1 = probe::onset(got, 2000, end + 1);
    ASSERT_LT(s1, mark);
    const size_t s2 = probe::onset(got, 2000, mark);
    ASSERT_NE(s2, SIZE_MAX);
    // A stalled server (its data came again after 150 ms without any) may
    // leave a stretch silent or lose samples of its own (PipeWire does, a
    // plain client's too): a second on either side of a stall is its, and
    // the tone's clicks and lengths are checked only where none came.
    const std::vector<size_t> stalls = rec.stalls();
    auto stalled = [&](size_t from, size_t to) {
        for (size_t at : stalls)
            if (at + 8000 > from && at < to + 8000) return true;
        return false;
    };
    // Loud 16-sample pieces in [from, to).
    auto loud = [&](size_t from, size_t to) {
        size_t n = 0;
        for (size_t i = from; i + 16 <= std::min(to, got.size()); i += 16)
            if (probe::rms(got, i, i + 16) > 2000) n += 16;
        return n;
    };
    const size_t end2 = loudEnd(s2);
    std::printf("speed-up: %zu stalls; the 4 s part %.1f ms up to its first gap, %.1f ms loud before the last "
                "second; that second %.1f ms up to its first gap\n",
                stalls.size(), double(end - s1) / 8, double(loud(s1, mark)) / 8, double(end2 - s2) / 8);
    for (size_t w = s1 + 400; w + 2000 <= mark; w += 2000) {
        if (stalled(w, w + 2000) || loud(w, w + 2000) < 2000) continue;
        EXPECT_NEAR(probe::frequency(got, 8000, w, w + 2000), 1000.0, 5.0) << "window at " << (w - s1) / 8 << " ms";
    }
    if (stalled(s1, got.size())) {
        std::printf("speed-up: the server stalled during the tone; its clicks and lengths are not the library's\n");
    } else {
        EXPECT_EQ(probe::clicks(got, 8000, 1000, 7000, s1 + 400, end - 400), 0);
        // 2 s of it at 1.0625: 118 ms shorter in all, with no gap.
        EXPECT_NEAR(double(end - s1) / 8, 4000 - 2000 * (1 - 1 / 1.0625), 15);
        EXPECT_NEAR(double(end2 - s2) / 8, 1000 / 1.0625, 15) << "all of the last second, shortened";
    }

    // Rates the server cannot take are refused.
    EXPECT_EQ(out().setPlaybackRate(h, 0xFFFFFFFFu), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(out().setPlaybackRate(h, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(out().setPlaybackRate(reinterpret_cast<WaveHandle>(0x77), kRateFast), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(out().close(h), 0u);
    EXPECT_TRUE(ev.waitClosed());
}

// ---- volume and mixer ---------------------------------------------------------

TEST_F(Real, DeviceVolumeIsTheStreamVolume) {
    WaveHandle h = nullptr;
    // The volume check opens without a callback.
    ASSERT_EQ(out().open(&h, 0, pcm(22000, 2), nullptr, 0, 0), 0u);
    uint32_t support = 0;
    ASSERT_EQ(out().devSupport(h, &support), 0u);
    EXPECT_TRUE(support & WAVECAPS_LRVOLUME);
    uint32_t index = out().stream(h)->serverIndex();
    for (uint32_t v : {0x00000000u, 0xFFFFFFFFu, 0x7FFF7FFFu, 0x0000FFFFu, 0xFFFF0000u, 0x12345678u, 0x00010001u,
                       0x10001000u}) {
        ASSERT_EQ(out().setVolume(h, v), 0u);
        uint32_t back = 0;
        ASSERT_EQ(out().getVolume(h, &back), 0u);
        EXPECT_EQ(back, v) << std::hex << v;
        probe::StreamInfo s = client.sinkInput(index);
        ASSERT_EQ(s.volume.channels, 2u);
        EXPECT_EQ(s.volume.values[0], levelToVolume(v & 0xFFFF)) << std::hex << v;  // left: the low half
        EXPECT_EQ(s.volume.values[1], levelToVolume(v >> 16)) << std::hex << v;
    }
    // A change made by the user in a volume panel shows.
    pa_cvolume cv;
    cv.channels = 2;
    cv.values[0] = 20000;
    cv.values[1] = 50000;
    ASSERT_TRUE(client.setSinkInputVolume(index, cv));
    uint32_t back = 0;
    ASSERT_EQ(out().getVolume(h, &back), 0u);
    EXPECT_EQ(back, (volumeToLevel(50000) << 16) | volumeToLevel(20000));
    EXPECT_EQ(out().close(h), 0u);

    // A mono stream has one level: both halves read it, a set takes the louder.
    ASSERT_EQ(out().open(&h, 1, pcm(8000, 1), nullptr, 0, 0), 0u);
    ASSERT_EQ(out().setVolume(h, 0x40002000u), 0u);
    ASSERT_EQ(out().getVolume(h, &back), 0u);
    EXPECT_EQ(back, 0x40004000u);
    EXPECT_EQ(out().close(h), 0u);
}

TEST_F(Real, AServerThatRestoresVolumesKeepsTheLibrarysLevel) {
    if (client.onPipeWire())
        GTEST_SKIP() << "pipewire-pulse has no module-stream-restore (wireplumber restores streams there; "
                        "the test server keeps that off)";
    uint32_t module = client.loadModule("module-stream-restore", "restore_device=false");
    ASSERT_NE(module, PA_INVALID_INDEX);
    WaveHandle h = nullptr;
    ASSERT_EQ(out().open(&h, 0, pcm(8000, 2), nullptr, 0, 0), 0u);
    ASSERT_EQ(out().setVolume(h, 0x30002000u), 0u);
    // The server keeps a stream's level under a name made from its
    // properties (a role first, then the application's id or name).
    probe::StreamInfo s = client.sinkInput(out().stream(h)->serverIndex());
    ASSERT_EQ(s.volume.channels, 2u);
    ASSERT_EQ(s.volume.values[0], levelToVolume(0x2000));
    std::string key;
    for (const char* p : {PA_PROP_MEDIA_ROLE, PA_PROP_APPLICATION_ID, PA_PROP_APPLICATION_NAME})
        if (s.props.count(p)) {
            key = std::string("sink-input-by-") +
                  (p == std::string(PA_PROP_MEDIA_ROLE) ? "media-role:"
                   : p == std::string(PA_PROP_APPLICATION_ID) ? "application-id:" : "application-name:") +
                  s.props[p];
            break;
        }
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(out().close(h), 0u);
    // It stores the level from its own change event, which may come after
    // the close was answered: wait until its table holds the level (it
    // reports each change; the bound only ends a broken run), then a later
    // stream of the library starts at that level.
    ASSERT_TRUE(client.waitRestoredVolume(key, s.volume, std::chrono::seconds(20))) << key;
    uint32_t v = 0;
    ASSERT_EQ(out().open(&h, 1, pcm(16000, 2), nullptr, 0, 0), 0u);
    ASSERT_EQ(out().getVolume(h, &v), 0u);
    EXPECT_EQ(v, 0x30002000u);
    ASSERT_EQ(out().setVolume(h, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(out().close(h), 0u);
    EXPECT_TRUE(client.unloadModule(module));
}

TEST_F(Real, MixerLinesMapOntoDeviceVolumes) {
    ASSERT_EQ(mix().numDevs(), 3u);
    auto restore = [&] {
        pa_cvolume norm;
        pa_cvolume_set(&norm, 2, PA_VOLUME_NORM);
        client.setSinkVolume("speakers", norm);
        client.setSinkVolume("headset", norm);
        client.setSourceVolume("headmic", norm);
    };
    // Output mixer n, by mixer index or by wave-output id.
    for (uint32_t flags : {MIXER_OBJECTF_MIXER, MIXER_OBJECTF_WAVEOUT}) {
        MixerHandle m = nullptr;
        ASSERT_EQ(mix().open(&m, 1, flags), 0u);
        EXPECT_EQ(mix().devCaps(m), 0u);
        MixerLine dst{}, src{};
        ASSERT_EQ(mix().lineByComponentType(m, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, &dst), 0u);
        EXPECT_EQ(dst.cChannels, 2u);
        EXPECT_EQ(dst.cConnections, 1u);
        EXPECT_EQ(mix().lineByComponentType(m, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, &src), MIXERR_INVALLINE);
        ASSERT_EQ(mix().sourceLine(m, dst.dwDestination, 0, &src), 0u);
        EXPECT_EQ(src.dwComponentType, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT);
        EXPECT_EQ(mix().sourceLine(m, dst.dwDestination, 1, &src), MIXERR_INVALLINE);
        uint32_t master = 0, wave = 0;
        ASSERT_EQ(mix().lineControlByType(m, dst.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &master), 0u);
        ASSERT_EQ(mix().lineControlByType(m, src.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &wave), 0u);
        // Both stand for the sink's volume, per channel and uniform.
        const uint32_t pair[2] = {3276, 65535};
        ASSERT_EQ(mix().setControlValues(m, master, 2, pair), 0u);
        // pipewire-pulse answers a volume change before its device lists
        // the new volume: look again for a bounded time.
        probe::DeviceInfo headset = client.sink("headset");
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
             headset.volume.values[0] != levelToVolume(3276) && std::chrono::steady_clock::now() < until;
             headset = client.sink("headset"))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(headset.volume.values[0], levelToVolume(3276));
        EXPECT_EQ(headset.volume.values[1], PA_VOLUME_NORM);
        uint32_t got[2] = {};
        ASSERT_EQ(mix().getControlValues(m, wave, 2, got), 0u);
        EXPECT_EQ(got[0], 3276u);
        EXPECT_EQ(got[1], 65535u);
        uint32_t one = 32767;
        ASSERT_EQ(mix().setControlValues(m, wave, 1, &one), 0u);  // the balance stays
        ASSERT_EQ(mix().getControlValues(m, master, 1, &one), 0u);
        EXPECT_EQ(one, 32767u);
        ASSERT_EQ(mix().getControlValues(m, master, 2, got), 0u);
        EXPECT_EQ(got[1], 32767u);
        EXPECT_NEAR(double(got[0]), 3276.0 / 2, 2.0);
        // A change in a volume panel shows, to the exact level.
        pa_cvolume cv;
        cv.channels = 2;
        cv.values[0] = cv.values[1] = levelToVolume(5242);
        ASSERT_TRUE(client.setSinkVolume("headset", cv));
        ASSERT_EQ(mix().getControlValues(m, master, 2, got), 0u);
        EXPECT_EQ(got[0], 5242u);
        EXPECT_EQ(got[1], 5242u);
        EXPECT_EQ(mix().getControlValues(m, 3, 1, got), MIXERR_INVALCONTROL);
        EXPECT_EQ(mix().getControlValues(m, master, 3, got), MMSYSERR_INVALPARAM);
        EXPECT_EQ(mix().close(m), 0u);
        EXPECT_EQ(mix().close(m), MMSYSERR_INVALHANDLE);
        restore();
    }
    // Input device 1's mixer: a recording destination and a microphone.
    MixerHandle m = nullptr;
    ASSERT_EQ(mix().open(&m, 1, MIXER_OBJECTF_WAVEIN), 0u);
    MixerLine dst{}, src{};
    EXPECT_EQ(mix().lineByComponentType(m, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, &dst), MIXERR_INVALLINE);
    ASSERT_EQ(mix().lineByComponentType(m, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, &dst), 0u);
    ASSERT_EQ(dst.cConnections, 1u);
    ASSERT_EQ(mix().sourceLine(m, dst.dwDestination, 0, &src), 0u);
    // A source without a line-input port is a microphone; there is no line.
    EXPECT_EQ(src.dwComponentType, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
    uint32_t control = 0;
    EXPECT_EQ(mix().lineControlByType(m, dst.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &control),
              MIXERR_INVALCONTROL);
    ASSERT_EQ(mix().lineControlByType(m, src.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &control), 0u);
    uint32_t level = 62914;
    ASSERT_EQ(mix().setControlValues(m, control, 1, &level), 0u);
    probe::DeviceInfo mic = client.source("headmic");
    EXPECT_EQ(pa_cvolume_max(&mic.volume), levelToVolume(62914));
    level = 0;
    ASSERT_EQ(mix().getControlValues(m, control, 1, &level), 0u);
    EXPECT_EQ(level, 62914u);
    EXPECT_EQ(mix().close(m), 0u);
    restore();

    EXPECT_EQ(mix().open(&m, 3, MIXER_OBJECTF_MIXER), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(mix().open(&m, 2, MIXER_OBJECTF_WAVEIN), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(mix().devCaps(reinterpret_cast<MixerHandle>(0x99)), MMSYSERR_INVALHANDLE);
}
