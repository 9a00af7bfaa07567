// Capture figures on the simulated driver: the latency from the driver's
// hand-over of a block to GAudioRecRead returning it, the cost of a read, the
// duration of a normal close and of a reopen from the driver's callback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "capture/AudioRec.h"
#include "jni/registry.h"
#include "support/settings.h"
#include "platform/sim/sim.h"

using namespace sonorix;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kMic = "Microphone (USB Audio)";

std::shared_ptr<AudioRec> openRecorder(int32_t bufferSize) {
    auto r = std::make_shared<AudioRec>(0);
    r->init(kMic, int32_t(std::strlen(kMic)), bufferSize, 8000);
    r->open();
    return r;
}

void freshSim() {
    sim::resetAll();
    sim::waveIn().setDevices({{"Line In (USB Audio)"}, {kMic}});
    g_settings.priorityClass.store(-1);
}

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// A reader blocked in GAudioRecRead while the driver hands over one block
// every `pace` ms: microseconds from the hand-over to the read's return.
void BM_HandOverToRead(benchmark::State& state) {
    freshSim();
    constexpr int kBlocks = 1000;
    const int samples = state.range(0) < 10 ? 1000 : 200;
    static std::atomic<int64_t> stamps[kBlocks];
    sim::waveIn().setPattern([](uint64_t seq, char* data, uint32_t len) {
        std::memset(data, 0, len);
        std::memcpy(data, &seq, sizeof seq);
        stamps[seq % kBlocks].store(nowNs(), std::memory_order_relaxed);
    });
    char buf[640];
    std::vector<double> lat;
    for (auto _ : state) {
        auto r = openRecorder(640);
        sim::waveIn().setPace(uint32_t(state.range(0)));
        lat.clear();
        while (int(lat.size()) < samples) {
            int32_t n = r->read(buf, 640, 1000);
            int64_t t = nowNs();
            if (n != 640) continue;
            uint64_t seq;
            std::memcpy(&seq, buf, sizeof seq);
            lat.push_back(double(t - stamps[seq % kBlocks].load(std::memory_order_relaxed)) / 1000.0);
        }
        sim::waveIn().setPace(sim::SimWaveIn::kManual);
        r->close();
    }
    state.counters["median_us"] = percentile(lat, 0.5);
    state.counters["p99_us"] = percentile(lat, 0.99);
    state.counters["max_us"] = percentile(lat, 1.0);
    sim::waveIn().setPattern(nullptr);
}
BENCHMARK(BM_HandOverToRead)->Arg(2)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One read of 640 bytes with data already stored; the store holds `range`
// blocks before the first read, so later reads move the rest down.
void BM_ReadCost(benchmark::State& state) {
    freshSim();
    auto r = openRecorder(640);
    const int blocks = int(state.range(0));
    char dst[640];
    double reads = 0, seconds = 0;
    for (auto _ : state) {
        sim::waveIn().deliver(blocks);
        auto t0 = Clock::now();
        for (int i = 0; i < blocks; ++i) benchmark::DoNotOptimize(r->read(dst, 640, 0));
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        seconds += s;
        reads += blocks;
    }
    state.counters["ns_per_read"] = reads > 0 ? seconds * 1e9 / reads : 0;
    r->close();
}
BENCHMARK(BM_ReadCost)->Arg(1)->Arg(10)->Arg(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A close of a capturing recorder whose driver answers at once.
void BM_NormalClose(benchmark::State& state) {
    freshSim();
    auto r = openRecorder(640);
    for (auto _ : state) {
        if (r->open() != 1 && r->currentState() != RecorderState::Capturing) state.SkipWithError("open failed");
        sim::waveIn().deliver(2);
        auto t0 = Clock::now();
        r->close();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}
BENCHMARK(BM_NormalClose)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// A block that cannot be handed back: the callback closes and reopens the
// device before it returns.
void BM_ReopenFromCallback(benchmark::State& state) {
    freshSim();
    auto r = openRecorder(640);
    for (auto _ : state) {
        sim::waveIn().failPrepareOnCall(1, platform::MMSYSERR_NOMEM);
        auto t0 = Clock::now();
        sim::waveIn().deliver(1);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (r->currentState() != RecorderState::Capturing) state.SkipWithError("reopen failed");
    }
    r->close();
}
BENCHMARK(BM_ReopenFromCallback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
