// Playback costs on the simulated driver: one write, one rate-control step,
// a normal close; and a tool run that shows a 40-block backlog draining once
// the speed-up starts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "jni/registry.h"
#include "support/settings.h"
#include "platform/sim/sim.h"
#include "playback/AudioPlay.h"
#include "playback/rate_control.h"

using namespace sonorix;
using namespace sonorix::playback;

namespace {

uint32_t acceptRate(void*, uint32_t) { return 0; }

void freshSim() {
    destroyAll();
    sim::resetAll();
    g_settings.jitterSize = 3;
    g_settings.speedUp = 1;
    sim::waveOut().setDevices({"Speakers (Sim)"});
}

std::shared_ptr<AudioPlay> openPlayer() {
    auto p = getPlayer(0);
    p->init(nullptr, 0, 8000, 1);
    if (p->open() != 1) return nullptr;
    return p;
}

}  // namespace

// One step of the rate control over queues of 0 to 87.
static void BM_AdjustRate(benchmark::State& state) {
    sim::resetAll();
    sim::kernel().setTick(1'000'000);
    RateState s;
    int32_t q = 0;
    for (auto _ : state) {
        adjustRate(s, q, 3, 1, &acceptRate, nullptr);
        q = q == 87 ? 0 : q + 1;
        benchmark::DoNotOptimize(s.backlogScore);
    }
    sim::kernel().useRealTick();
}
BENCHMARK(BM_AdjustRate);

// One 640-byte write with the driver holding every block; every 80 writes
// the driver plays them (outside the timing).
static void BM_Write(benchmark::State& state) {
    freshSim();
    auto p = openPlayer();
    char block[640] = {};
    int n = 0;
    int64_t rejected = 0;
    for (auto _ : state) {
        if (p->write(block, sizeof block) != 1) ++rejected;
        if (++n == 80) {
            state.PauseTiming();
            sim::waveOut().release(n);
            sim::waveOut().waitQuiet();
            n = 0;
            state.ResumeTiming();
        }
    }
    state.counters["rejected"] = double(rejected);
    p.reset();
    freshSim();
}
BENCHMARK(BM_Write);

// A close of a playing player with ten blocks queued on a driver that answers
// at once: three workers and the pauses between them.
static void BM_Close(benchmark::State& state) {
    freshSim();
    auto p = openPlayer();
    char block[640] = {};
    for (auto _ : state) {
        state.PauseTiming();
        if (p->currentState() != PlayerState::Playing) p->open();
        for (int i = 0; i < 10; ++i) p->write(block, sizeof block);
        state.ResumeTiming();
        p->close();
    }
    p.reset();
    freshSim();
}
BENCHMARK(BM_Close)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// Tool run: a steady source of 40 ms blocks (640 bytes at 8 kHz) with a
// backlog of 40 blocks, on a driver playing in real time scaled by 20, with
// the tick clock following the same scaled time. Reports the simulated
// seconds from the start of the speed-up until the queue is below 4 (the
// write that ends the speed-up), and when the speed-up started.
static void BM_BacklogDrainAtK1(benchmark::State& state) {
    constexpr double kScale = 20.0;
    constexpr uint32_t kT0 = 10'000'000;
    for (auto _ : state) {
        freshSim();
        sim::kernel().setTick(kT0);
        auto p = openPlayer();
        char block[640] = {};
        for (int i = 0; i < 40; ++i) p->write(block, sizeof block);  // the backlog, held
        sim::waveOut().playRealTime(kScale);
        auto start = std::chrono::steady_clock::now();
        double startedAt = -1, endedAt = -1;
        int maxQueue = 0, queueAtStart = 0;
        for (int i = 1; i <= 60'000 / 40; ++i) {  // at most 60 s of simulated time
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i * 40'000 / kScale)));
            double simMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() *
                           kScale;
            sim::kernel().setTick(kT0 + uint32_t(simMs));
            int q = p->queueLength();
            maxQueue = std::max(maxQueue, q);
            p->write(block, sizeof block);
            if (startedAt < 0 && p->speedupState() == 1) startedAt = simMs, queueAtStart = q;
            if (startedAt >= 0 && p->speedupState() == 0) {
                endedAt = simMs;
                break;
            }
        }
        double drain = endedAt < 0 ? -1 : (endedAt - startedAt) / 1000.0;
        state.SetIterationTime(drain < 0 ? 60.0 : drain);
        state.counters["drain_s"] = drain;
        state.counters["start_s"] = startedAt / 1000.0;
        state.counters["queue_at_start"] = queueAtStart;
        state.counters["queue_max"] = maxQueue;
        state.counters["queue_end"] = p->queueLength();
        p.reset();
        freshSim();
        sim::kernel().useRealTick();
    }
}
BENCHMARK(BM_BacklogDrainAtK1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
