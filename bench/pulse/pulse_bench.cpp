// The sound backend against raw libpulse on the same server
// (scripts/servers/pulse.sh or pipewire.sh: speakers -> loopmic is a
// loopback; bench/pulse/compare.sh runs the timing ones on both):
//   CaptureLatency   a tone written to the speakers until a capture block
//                    holding it is handed over (Recorder: the recorder's
//                    read, as behind GAudioRecRead, with 20 or 40 ms
//                    blocks; Backend: WIM_DATA on the driver thread; Raw:
//                    pa_simple_read returns it), 20 ms blocks at 8 kHz;
//   PlaybackDone     a 20 ms block written to an idle stream until it is
//                    reported played (backend: WOM_DONE; raw: drain returns);
//   SpeedUpRate      the rate 2 s of blocks play at with the speed-up's
//                    1.0625 (WOM_DONE times of the 10th to the last block);
//   DeviceCount      one device count (backend: numDevs; raw: one source
//                    list on a connection of its own);
//   DuplexCpu        process CPU time per second of a 20 ms full-duplex call.
#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "capture/AudioRec.h"
#include "platform/linux/pulse/pulse_wave.h"

using namespace sonorix::platform;
using namespace sonorix::platform::pulse;
using Clock = std::chrono::steady_clock;

namespace {

// All the streams run at this rate with one 16-bit channel, so 8000 frames a second are 16000
// bytes a second and one 160-frame block is 320 bytes.
constexpr uint32_t kRate = 8000;
constexpr uint32_t kBlockFrames = 160;  // 20 ms
// Level above which a sample counts as the test tone. The default tone peaks at 8000, so it is
// still recognised after losing half its level, while quiet loopback noise stays below.
constexpr int kLoud = 3000;

WaveFormat pcm() { return WaveFormat{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0}; }

// The object is created on first use and never deleted, so no destructor runs at process exit
// while a driver thread might still be using it. Callbacks reach the same object through this
// function.
PulseWaveIn& inp() {
    static PulseWaveIn* w = new PulseWaveIn;
    return *w;
}
PulseWaveOut& out() {
    static PulseWaveOut* w = new PulseWaveOut;
    return *w;
}

// At 8000 Hz a 1 kHz sine repeats after 8 samples, so a 160-frame block holds 20 whole periods and
// can be played over and over without a jump in phase. With the default amplitude, samples 0 to 2
// are 0, 5656 and 8000.
std::vector<int16_t> tone(uint32_t frames, double amplitude = 8000) {
    std::vector<int16_t> s(frames);
    for (uint32_t i = 0; i < frames; ++i) s[i] = int16_t(amplitude * std::sin(2 * M_PI * 1000.0 * i / kRate));
    return s;
}

// The close notification comes on the driver thread after close returns;
// what the callback uses must live until then.
struct Closed {
    // Atomic because the driver thread sets it in note() while the benchmark thread polls it in
    // wait().
    std::atomic<bool> seen{false};
    void note(uint32_t msg) {
        if (msg == WIM_CLOSE || msg == WOM_CLOSE) seen = true;
    }
    // Call this after closing the device and before the object the callback uses goes away. The
    // wait ends after 3 s even without a close message, so a silent driver cannot hang the run.
    void wait() const {
        auto until = Clock::now() + std::chrono::seconds(3);
        while (!seen && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// One sample over the threshold is enough, so a block that holds just the first part of the tone
// already counts. The widening to int lets -32768 have a positive absolute value.
bool loud(const int16_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (std::abs(int(p[i])) > kLoud) return true;
    return false;
}

// Opens a blocking mono stream and asks the server for the given latency: as the target fill for
// playback, as the fragment size for recording. The fields left at -1 take the server's defaults.
// For example, 20000 us become 320 bytes, one block. The result is null when the connection or the
// stream fails.
pa_simple* openSimple(pa_stream_direction_t dir, const char* dev, uint32_t latencyUs) {
    pa_sample_spec ss{PA_SAMPLE_S16LE, kRate, 1};
    uint32_t bytes = uint32_t(pa_usec_to_bytes(latencyUs, &ss));
    pa_buffer_attr attr{uint32_t(-1), dir == PA_STREAM_PLAYBACK ? bytes : uint32_t(-1), uint32_t(-1), uint32_t(-1),
                        dir == PA_STREAM_RECORD ? bytes : uint32_t(-1)};
    int err = 0;
    return pa_simple_new(nullptr, "sonorix-bench", dir, dev, "bench", &ss, nullptr, &attr, &err);
}

// Writes a 100 ms tone on the speakers and returns the time the write began.
Clock::time_point burst(pa_simple* player) {
    // 800 samples, built on the first call before the clock is read, so making the tone is not
    // part of the measured time.
    static const std::vector<int16_t> t = tone(kRate / 10);
    // Read before the write because writing 100 ms into a stream with a short target can block
    // until part of the tone has played. A time taken afterwards could lie behind the moment the
    // tone is heard.
    auto t0 = Clock::now();
    int err;
    pa_simple_write(player, t.data(), t.size() * 2, &err);
    return t0;
}

double percentile(std::vector<double> v, double p) {
    // Guards the index below: size() - 1 on an empty vector would wrap round to a huge number.
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Picks the nearest rank without interpolating. With 40 values the median is index 20 (19.5 +
    // 0.5), p90 is index 35 (35.6 cut down) and p = 1 is index 39, the maximum.
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void report(benchmark::State& state, const std::vector<double>& ms) {
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["p90_ms"] = percentile(ms, 0.9);
    state.counters["max_ms"] = percentile(ms, 1.0);
}

void quiet(pa_simple* player) {
    int err;
    // The drain covers what is still queued for the speakers, the sleep what is still travelling
    // through the loopback. Without both, the end of the previous burst could be taken for the
    // start of the next one.
    pa_simple_drain(player, &err);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the loopback falls silent
}

// Each iteration: silence, then a burst on the speakers, timed until a reader
// sets `seen` (a steady-clock count) once `armed`. Reports the spread.
void timeBursts(benchmark::State& state, pa_simple* player, std::atomic<int64_t>& seen, std::atomic<bool>& armed) {
    std::vector<double> ms;
    for (auto _ : state) {
        quiet(player);
        // Cleared before arming: once armed is set the reader may store a time at any moment, and
        // a later reset would wipe it out.
        seen = 0;
        // Armed before the write starts, since the reader can hear the tone while burst() is still
        // blocked in it.
        armed = true;
        auto t0 = burst(player);
        auto until = Clock::now() + std::chrono::seconds(2);
        while (seen == 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The reader stores the raw tick count of the same steady clock, so it converts back
        // without loss. Because the reader takes the time itself, the 200 us polling step above
        // does not add to the result.
        Clock::time_point at{Clock::duration(seen.load())};
        double s = std::chrono::duration<double>(at - t0).count();
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
    }
    report(state, ms);
}

// ---- capture latency ---------------------------------------------------------

struct CaptureProbe {
    // Filled in by open() and read by the callback when it hands a block back, so the probe has to
    // stay at one address until the close message has arrived.
    WaveHandle h = nullptr;
    Closed closed;
    std::atomic<bool> armed{false};
    std::atomic<int64_t> seen{0};
    struct Block {
        int16_t data[kBlockFrames];
        WaveHeader hdr;
    } blocks[8];

    // Runs on the driver thread. It recovers the probe from the instance value given to open(),
    // checks the block for the tone and queues it again, so the eight blocks (160 ms) keep
    // circulating for as long as the device captures.
    static void callback(WaveHandle, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
        auto* self = reinterpret_cast<CaptureProbe*>(instance);
        self->closed.note(msg);
        if (msg != WIM_DATA) return;
        auto* h = reinterpret_cast<WaveHeader*>(p1);
        if (self->armed && loud(reinterpret_cast<int16_t*>(h->lpData), h->dwBytesRecorded / 2)) {
            // The time is stored before disarming. The later blocks of the same 100 ms tone then
            // find armed false and leave the first time in place.
            self->seen = Clock::now().time_since_epoch().count();
            self->armed = false;
        }
        // Flags from the finished round are cleared so that the header is prepared like a new one.
        // It is queued again only if preparing succeeds.
        h->dwFlags = 0;
        if (inp().prepareHeader(self->h, h) == 0) inp().addBuffer(self->h, h);
    }
};

void BM_CaptureLatency_Backend(benchmark::State& state) {
    auto probe = std::make_unique<CaptureProbe>();
    if (inp().open(&probe->h, 0, pcm(), CaptureProbe::callback, reinterpret_cast<uintptr_t>(probe.get()),
                   CALLBACK_FUNCTION) != 0) {
        state.SkipWithError("no capture device (is the test server running?)");
        return;
    }
    // All blocks are queued before start(), so the driver has somewhere to put the first samples.
    // Each header is zeroed first, which leaves no stray flags or counts for prepareHeader to see.
    for (auto& b : probe->blocks) {
        std::memset(&b.hdr, 0, sizeof b.hdr);
        b.hdr.lpData = reinterpret_cast<char*>(b.data);
        b.hdr.dwBufferLength = sizeof b.data;
        inp().prepareHeader(probe->h, &b.hdr);
        inp().addBuffer(probe->h, &b.hdr);
    }
    inp().start(probe->h);
    pa_simple* player = openSimple(PA_STREAM_PLAYBACK, "speakers", 20000);
    timeBursts(state, player, probe->seen, probe->armed);
    pa_simple_free(player);
    // The probe is freed when the function returns, so the close message has to be waited for
    // first: the callback still writes to the probe when it arrives.
    inp().close(probe->h);
    probe->closed.wait();
}

void BM_CaptureLatency_Raw(benchmark::State& state) {
    // A 10 ms fragment is 160 bytes, half of the 320-byte block read below, so the server is asked
    // to deliver in smaller steps than the reader consumes.
    pa_simple* rec = openSimple(PA_STREAM_RECORD, "loopmic", 10000);
    pa_simple* player = openSimple(PA_STREAM_PLAYBACK, "speakers", 20000);
    if (!rec || !player) {
        state.SkipWithError("no server");
        return;
    }
    std::atomic<bool> stop{false}, armed{false};
    std::atomic<int64_t> seen{0};
    std::thread reader([&] {
        int16_t block[kBlockFrames];
        int err;
        // Reads on even while not armed. If it paused between bursts, old audio would pile up in
        // the stream and be counted as latency in the next measurement.
        while (!stop) {
            if (pa_simple_read(rec, block, sizeof block, &err) < 0) break;
            if (armed && loud(block, kBlockFrames)) {
                seen = Clock::now().time_since_epoch().count();
                armed = false;
            }
        }
    });
    timeBursts(state, player, seen, armed);
    // The reader uses rec, so it is stopped and joined before the streams are freed. It looks at
    // stop between reads and therefore finishes the block it is waiting for first.
    stop = true;
    reader.join();
    pa_simple_free(player);
    pa_simple_free(rec);
}

// The recorder on the real backend, read as GAudioRecRead reads it.
void BM_CaptureLatency_Recorder(benchmark::State& state) {
    // The block size in bytes from the benchmark argument: 320 is 20 ms and 640 is 40 ms at 16000
    // bytes a second.
    const int32_t block = int32_t(state.range(0));
    static const char kName[] = "Microphone (Loopback)";
    auto rec = std::make_unique<sonorix::AudioRec>(0);
    // sizeof counts the terminating zero, hence the - 1 for the name's length.
    rec->init(kName, int32_t(sizeof kName - 1), block, int32_t(kRate));
    if (rec->open() != 1) {
        state.SkipWithError("the recorder does not open (is the test server running?)");
        return;
    }
    pa_simple* player = openSimple(PA_STREAM_PLAYBACK, "speakers", 20000);
    std::atomic<bool> stop{false}, armed{false};
    std::atomic<int64_t> seen{0};
    std::thread reader([&] {
        // Room for four blocks, so a single read has space for more than one block if several are
        // waiting.
        std::vector<char> buf(size_t(block) * 4);
        while (!stop) {
            // The 200 ms limit lets the loop look at stop again even when no audio arrives.
            // Results of zero or below carry no samples and are skipped.
            int32_t n = rec->read(buf.data(), int32_t(buf.size()), 200);
            if (n > 0 && armed && loud(reinterpret_cast<int16_t*>(buf.data()), size_t(n) / 2)) {
                seen = Clock::now().time_since_epoch().count();
                armed = false;
            }
        }
    });
    timeBursts(state, player, seen, armed);
    stop = true;
    reader.join();
    pa_simple_free(player);
    rec->close();
}

// ---- playback done -------------------------------------------------------------

struct DoneProbe {
    // Holds the clock's tick count at WOM_DONE; 0 means the block has not been reported yet.
    std::atomic<int64_t> done{0};
    Closed closed;
    static void callback(WaveHandle, uint32_t msg, uintptr_t instance, uintptr_t, uintptr_t) {
        reinterpret_cast<DoneProbe*>(instance)->closed.note(msg);
        if (msg == WOM_DONE)
            reinterpret_cast<DoneProbe*>(instance)->done = Clock::now().time_since_epoch().count();
    }
};

void BM_PlaybackDone_Backend(benchmark::State& state) {
    // Lives on the stack, which is why the function closes the device and waits for the close
    // message before it returns.
    DoneProbe probe;
    WaveHandle h = nullptr;
    if (out().open(&h, 0, pcm(), DoneProbe::callback, reinterpret_cast<uintptr_t>(&probe), CALLBACK_FUNCTION) != 0) {
        state.SkipWithError("no output device");
        return;
    }
    std::vector<int16_t> block = tone(kBlockFrames);
    WaveHeader hdr{};
    std::vector<double> ms;
    for (auto _ : state) {
        // Three times the block's length and outside the timed part, so the previous block is long
        // finished and the write meets an idle stream.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // idle stream
        std::memset(&hdr, 0, sizeof hdr);
        hdr.lpData = reinterpret_cast<char*>(block.data());
        hdr.dwBufferLength = kBlockFrames * 2;
        out().prepareHeader(h, &hdr);
        // Reset before the write; afterwards it could erase a notification that has already come
        // in.
        probe.done = 0;
        auto t0 = Clock::now();
        out().write(h, &hdr);
        auto until = t0 + std::chrono::seconds(2);
        while (probe.done == 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
        Clock::time_point at{Clock::duration(probe.done.load())};
        double s = std::chrono::duration<double>(at - t0).count();
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
        // Done after the driver has reported the block and before the header is zeroed for the
        // next round.
        out().unprepareHeader(h, &hdr);
    }
    report(state, ms);
    out().close(h);
    probe.closed.wait();
}

void BM_PlaybackDone_Raw(benchmark::State& state) {
    // The target of 120 ms is 1920 bytes, so a 320-byte block fits without waiting for space. The
    // time measured is then nearly all the drain, which returns once the block has been played.
    pa_simple* player = openSimple(PA_STREAM_PLAYBACK, "speakers", 120000);
    if (!player) {
        state.SkipWithError("no server");
        return;
    }
    std::vector<int16_t> block = tone(kBlockFrames);
    int err;
    std::vector<double> ms;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        auto t0 = Clock::now();
        pa_simple_write(player, block.data(), block.size() * 2, &err);
        pa_simple_drain(player, &err);
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
    }
    report(state, ms);
    pa_simple_free(player);
}

// ---- speed-up --------------------------------------------------------------------

struct DoneTimes {
    std::vector<int64_t> at;  // reserved up front: no allocation in the callback
    std::atomic<size_t> n{0};
    Closed closed;
    static void callback(WaveHandle, uint32_t msg, uintptr_t instance, uintptr_t, uintptr_t) {
        auto* d = reinterpret_cast<DoneTimes*>(instance);
        d->closed.note(msg);
        if (msg != WOM_DONE) return;
        // The entry is written before the count is raised, so a thread that sees n reach 100 can
        // read all 100 times. The separate load and store rely on one callback running at a time.
        // The bounds check keeps surplus notifications from writing past the end.
        size_t i = d->n.load();
        if (i < d->at.size()) d->at[i] = Clock::now().time_since_epoch().count();
        d->n = i + 1;
    }
};

// Seconds from the first to the last loud sample of s.
double loudSpan(const std::vector<int16_t>& s) {
    // Trims quiet samples from both ends only, so the zero crossings inside the tone do not
    // shorten the span. If no sample is loud, the two ends meet and the result is 0.
    size_t from = 0, to = s.size();
    while (from < to && std::abs(int(s[from])) < kLoud) ++from;
    while (to > from && std::abs(int(s[to - 1])) < kLoud) --to;
    return double(to - from) / kRate;
}

// 2 s of a 1 kHz tone in 20 ms blocks queued at once at 1.0625 times the
// rate (the player's speed-up). The played rate: the tone's length over
// the time it sounds on the loopback; done_rate: the audio between the 10th
// and the last block's done over the time between them (coarse: done times
// follow the timing polls and the server's cycle).
void BM_SpeedUpRate_Backend(benchmark::State& state) {
    constexpr size_t kBlocks = 100;
    DoneTimes d;
    // Sized, not just reserved, because the callback compares its index with at.size() and assigns
    // to existing entries.
    d.at.resize(kBlocks);
    WaveHandle h = nullptr;
    if (out().open(&h, 0, pcm(), DoneTimes::callback, reinterpret_cast<uintptr_t>(&d), CALLBACK_FUNCTION) != 0) {
        state.SkipWithError("no output device");
        return;
    }
    // Set before the first block is written, so the whole tone plays at the raised rate.
    if (out().setPlaybackRate(h, kRateFast) != 0) {
        state.SkipWithError("no rate control");
        out().close(h);
        d.closed.wait();
        return;
    }
    pa_simple* rec = openSimple(PA_STREAM_RECORD, "loopmic", 10000);
    if (!rec) {
        state.SkipWithError("no loopback");
        out().close(h);
        d.closed.wait();
        return;
    }
    std::vector<int16_t> block = tone(uint32_t(kBlocks) * kBlockFrames);  // one tone across the blocks
    std::vector<WaveHeader> hdrs(kBlocks);
    std::vector<double> rates, doneRates;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::vector<int16_t> heard;
        // Room for 32000 samples, 4 s, against about 1.9 s of tone. The reader stops at the
        // capacity, so the vector never reallocates while recording and a run without an end stays
        // bounded.
        heard.reserve(size_t(kRate) * 4);
        // Started before the first block is queued, so that the beginning of the tone is in the
        // recording.
        std::thread reader([&] {
            int16_t piece[kBlockFrames];
            int err;
            while (!stop && heard.size() + kBlockFrames <= heard.capacity()) {
                if (pa_simple_read(rec, piece, sizeof piece, &err) < 0) break;
                heard.insert(heard.end(), piece, piece + kBlockFrames);
            }
        });
        d.n = 0;
        auto t0 = Clock::now();
        for (size_t i = 0; i < kBlocks; ++i) {
            WaveHeader& hdr = hdrs[i];
            std::memset(&hdr, 0, sizeof hdr);
            hdr.lpData = reinterpret_cast<char*>(block.data() + i * kBlockFrames);
            hdr.dwBufferLength = kBlockFrames * 2;
            out().prepareHeader(h, &hdr);
            out().write(h, &hdr);
        }
        auto until = t0 + std::chrono::seconds(5);
        while (d.n < kBlocks && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        // Without this wait the recording could end before the tone does, and the shorter span
        // would make the played rate look too high.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the loopback's tail
        stop = true;
        // After the join nothing else touches heard, so loudSpan can read it without a lock.
        reader.join();
        for (auto& hdr : hdrs) out().unprepareHeader(h, &hdr);
        if (d.n < kBlocks) {
            state.SkipWithError("blocks not done");
            break;
        }
        double span = loudSpan(heard);
        // 100 blocks of 160 frames are 2 s of audio. Heard for 1.882 s, that gives a rate of about
        // 1.0625. A span of 0 is recorded as rate 0 to avoid dividing by it.
        rates.push_back(span > 0 ? double(kBlocks) * kBlockFrames / kRate / span : 0);
        // Between the 10th done (index 9) and the 100th (index 99) lie 90 blocks, or 1.8 s of
        // audio. At 1.0625 they should take about 1.694 s. Leaving out the first ten keeps the
        // start-up of the stream out of the figure.
        double audio = double(kBlocks - 10) * kBlockFrames / kRate;
        double wall = std::chrono::duration<double>(Clock::duration(d.at[kBlocks - 1] - d.at[9])).count();
        doneRates.push_back(audio / wall);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    state.counters["played_rate"] = percentile(rates, 0.5);
    state.counters["done_rate"] = percentile(doneRates, 0.5);
    pa_simple_free(rec);
    out().close(h);
    d.closed.wait();
}

// ---- device count --------------------------------------------------------------

void BM_DeviceCount_Backend(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(inp().numDevs());
}

// A bare libpulse connection with its own loop thread. After the loop starts, the context is
// touched only under the loop's lock, or in callbacks, which already run with it held.
struct RawClient {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_context* ctx = nullptr;
    RawClient() {
        pa_threaded_mainloop_start(loop);
        pa_threaded_mainloop_lock(loop);
        ctx = pa_context_new(pa_threaded_mainloop_get_api(loop), "sonorix-bench-raw");
        pa_context_set_state_callback(ctx, [](pa_context*, void* l) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
        }, loop);
        // With this flag no server is started when none is running; the connection fails instead
        // and the wait below ends.
        pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        // The wait releases the lock so the loop thread can work, and the state callback wakes it.
        // The loop ends when the context is ready or has failed, so whoever creates a client must
        // check the state.
        while (PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx)) && pa_context_get_state(ctx) != PA_CONTEXT_READY)
            pa_threaded_mainloop_wait(loop);
        pa_threaded_mainloop_unlock(loop);
    }
    ~RawClient() {
        pa_threaded_mainloop_lock(loop);
        pa_context_disconnect(ctx);
        pa_context_unref(ctx);
        pa_threaded_mainloop_unlock(loop);
        // Called without the lock: stopping waits for the loop thread, which needs the lock to
        // finish.
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
    int countSources() {
        // Lives on the stack, so the function must not return before the callback has had its last
        // call, the one with eol set.
        struct R {
            pa_threaded_mainloop* loop;
            int n = 0;
            bool done = false;
        } r{loop};
        pa_threaded_mainloop_lock(loop);
        pa_operation* op = pa_context_get_source_info_list(
            ctx,
            [](pa_context*, const pa_source_info* i, int eol, void* ud) {
                auto* r = static_cast<R*>(ud);
                // A nonzero eol marks the end of the list or an error, and there is no source info
                // to read then. Otherwise, sources that merely monitor a sink are left out, so
                // real inputs are counted.
                if (eol) {
                    r->done = true;
                    pa_threaded_mainloop_signal(r->loop, 0);
                } else if (i->monitor_of_sink == PA_INVALID_INDEX) {
                    ++r->n;
                }
            },
            &r);
        while (op && !r.done) pa_threaded_mainloop_wait(loop);
        if (op) pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop);
        return r.n;
    }
};

void BM_DeviceCount_Raw(benchmark::State& state) {
    RawClient c;
    // The connection is set up before the timed loop, so the figure covers the list request alone.
    if (pa_context_get_state(c.ctx) != PA_CONTEXT_READY) {
        state.SkipWithError("no server");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(c.countSources());
}

// ---- CPU of a duplex call ------------------------------------------------------

double cpuSeconds() {
    rusage u;
    // User plus system time of all threads in this process. The work done inside the sound server
    // is not part of it.
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Duplex {
    WaveHandle in = nullptr, play = nullptr;
    struct Block {
        int16_t data[kBlockFrames];
        WaveHeader hdr;
    } inBlocks[8], outBlocks[8];
    // Raised on the driver thread for each block received and read by the benchmark thread at the
    // end.
    std::atomic<int> captured{0};
    Closed inClosed, outClosed;
    static void inCb(WaveHandle, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
        auto* self = reinterpret_cast<Duplex*>(instance);
        self->inClosed.note(msg);
        if (msg != WIM_DATA) return;
        auto* h = reinterpret_cast<WaveHeader*>(p1);
        ++self->captured;
        h->dwFlags = 0;
        if (inp().prepareHeader(self->in, h) == 0) inp().addBuffer(self->in, h);
    }
    static void outCb(WaveHandle, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
        auto* self = reinterpret_cast<Duplex*>(instance);
        self->outClosed.note(msg);
        if (msg != WOM_DONE) return;
        auto* h = reinterpret_cast<WaveHeader*>(p1);
        h->dwFlags = 0;
        // Writing each finished block again keeps the number of queued blocks constant, so
        // playback goes on without any work from the benchmark thread.
        if (out().prepareHeader(self->play, h) == 0) out().write(self->play, h);  // loop the block
    }
};

void BM_DuplexCpu_Backend(benchmark::State& state) {
    auto d = std::make_unique<Duplex>();
    auto inst = reinterpret_cast<uintptr_t>(d.get());
    if (inp().open(&d->in, 0, pcm(), Duplex::inCb, inst, CALLBACK_FUNCTION) != 0 ||
        out().open(&d->play, 0, pcm(), Duplex::outCb, inst, CALLBACK_FUNCTION) != 0) {
        state.SkipWithError("no devices");
        return;
    }
    std::vector<int16_t> t = tone(kBlockFrames, 3000);
    for (int i = 0; i < 8; ++i) {
        for (auto* b : {&d->inBlocks[i], &d->outBlocks[i]}) {
            std::memcpy(b->data, t.data(), sizeof b->data);
            std::memset(&b->hdr, 0, sizeof b->hdr);
            b->hdr.lpData = reinterpret_cast<char*>(b->data);
            b->hdr.dwBufferLength = sizeof b->data;
        }
        inp().prepareHeader(d->in, &d->inBlocks[i].hdr);
        inp().addBuffer(d->in, &d->inBlocks[i].hdr);
        // Four blocks of 20 ms give the same 80 ms as the playback target of the raw variant,
        // which keeps the two comparable.
        if (i < 4) {  // 80 ms queued
            out().prepareHeader(d->play, &d->outBlocks[i].hdr);
            out().write(d->play, &d->outBlocks[i].hdr);
        }
    }
    inp().start(d->in);
    int seconds = 0;
    for (auto _ : state) {
        double c0 = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // The iteration's time is the CPU time used, not the second that passed: a result of 10 ms
        // means 1 % of one core.
        state.SetIterationTime(cpuSeconds() - c0);
        ++seconds;
    }
    // 50 blocks a second each way when nothing is lost.
    state.counters["captured_blocks_per_s"] = double(d->captured.load()) / seconds;
    inp().close(d->in);
    out().close(d->play);
    d->inClosed.wait();
    d->outClosed.wait();
}

void BM_DuplexCpu_Raw(benchmark::State& state) {
    pa_simple* rec = openSimple(PA_STREAM_RECORD, "loopmic", 20000);
    // 80 ms are 1280 bytes. Once that much is queued, the blocking write paces the writer thread,
    // so it needs no sleep of its own.
    pa_simple* player = openSimple(PA_STREAM_PLAYBACK, "speakers", 80000);
    if (!rec || !player) {
        state.SkipWithError("no server");
        return;
    }
    std::atomic<bool> stop{false};
    std::vector<int16_t> t = tone(kBlockFrames, 3000);
    std::thread reader([&] {
        int16_t block[kBlockFrames];
        int err;
        while (!stop && pa_simple_read(rec, block, sizeof block, &err) >= 0) {
        }
    });
    std::thread writer([&] {
        int err;
        while (!stop && pa_simple_write(player, t.data(), t.size() * 2, &err) >= 0) {
        }
    });
    for (auto _ : state) {
        double c0 = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        state.SetIterationTime(cpuSeconds() - c0);
    }
    // Both threads use the streams, so they are joined before either is freed. Each checks stop
    // between blocks and ends after its current call.
    stop = true;
    reader.join();
    writer.join();
    pa_simple_free(player);
    pa_simple_free(rec);
}

}  // namespace

// A recorder's open and close, each capture stream on a connection of its
// own; the anchor is a plain client that connects, opens a record stream
// and disconnects.
void BM_CaptureOpenClose_Backend(benchmark::State& state) {
    std::vector<double> ms;
    for (auto _ : state) {
        Closed closed;
        WaveHandle h = nullptr;
        auto t0 = Clock::now();
        if (inp().open(&h, 0, pcm(),
                       [](WaveHandle, uint32_t msg, uintptr_t instance, uintptr_t, uintptr_t) {
                           reinterpret_cast<Closed*>(instance)->note(msg);
                       },
                       reinterpret_cast<uintptr_t>(&closed), CALLBACK_FUNCTION) != 0) {
            state.SkipWithError("no capture device (is the test server running?)");
            return;
        }
        inp().close(h);
        double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.SetIterationTime(took / 1000);
        ms.push_back(took);
        closed.wait();
    }
    report(state, ms);
}

void BM_CaptureOpenClose_Raw(benchmark::State& state) {
    std::vector<double> ms;
    for (auto _ : state) {
        auto t0 = Clock::now();
        pa_simple* rec = openSimple(PA_STREAM_RECORD, "loopmic", 10000);
        if (!rec) {
            state.SkipWithError("no server");
            return;
        }
        pa_simple_free(rec);
        double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.SetIterationTime(took / 1000);
        ms.push_back(took);
    }
    report(state, ms);
}

BENCHMARK(BM_CaptureLatency_Recorder)->Arg(320)->Arg(640)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureLatency_Backend)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureLatency_Raw)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaybackDone_Backend)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaybackDone_Raw)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpeedUpRate_Backend)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureOpenClose_Backend)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureOpenClose_Raw)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceCount_Backend)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceCount_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DuplexCpu_Backend)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DuplexCpu_Raw)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
