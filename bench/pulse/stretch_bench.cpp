// The playback stretcher's cost per block at the fast rate, against the
// enhancer's processBlock on a capture block of the same length (two frames:
// 40 ms at 8000 Hz, 40 ms at 16000 Hz, 26.7 ms at 48000 Hz), both on the
// project's synthetic speech. No server needed. BM_StretchVsEnhancer reports
// the stretcher's cost as a share of the enhancer's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "enhance/AudioEnch.h"
#include "platform/linux/pulse/pulse_stretch.h"
#include "platform/wave.h"
#include "tests/enhance/speech.h"

namespace {

using namespace sonorix;
using namespace sonorix::test;
using sonorix::platform::kRateFast;
using sonorix::platform::pulse::Stretch;

constexpr size_t kBlocks = 250;

struct Audio {
    size_t blockFrames;
    std::vector<int16_t> talk, far;
    explicit Audio(int rate)
        : blockFrames(size_t(rate <= 8000 ? 320 : rate < 32000 ? 640 : 1280)),
          talk(toPcm16(speechLike(rate, double(kBlocks * blockFrames) / rate, 5, 130))),
          far(toPcm16(speechLike(rate, double(kBlocks * blockFrames) / rate, 6, 190))) {}
    static std::vector<int16_t> toPcm16(const std::vector<double>& v) {
        std::vector<int16_t> s(v.size());
        for (size_t i = 0; i < v.size(); ++i) s[i] = int16_t(std::max(-32768.0, std::min(32767.0, v[i])));
        return s;
    }
    const int16_t* block(const std::vector<int16_t>& v, size_t i) const { return v.data() + (i % kBlocks) * blockFrames; }
};

// One playback block through the stretcher at 1.0625, and its output taken.
class Stretcher {
public:
    Stretcher(int rate, const Audio& a) : a_(a) {
        if (!s_.init(uint32_t(rate), 1)) std::abort();
        s_.setRate(kRateFast, 0, 0);
    }
    void block(size_t i) {
        const char* p = reinterpret_cast<const char*>(a_.block(a_.talk, i));
        for (size_t done = 0; done < a_.blockFrames;) {
            size_t n = std::min(a_.blockFrames - done, Stretch::kFeedFrames);
            s_.feed(p + 2 * done, 2 * n);
            done += n;
            while (s_.take(1 << 16) > 0) benchmark::DoNotOptimize(s_.data());
        }
    }

private:
    const Audio& a_;
    Stretch s_;
};

// One capture block through the enhancer: echo cancellation and noise
// suppression on, as the softphone runs it.
class Enhancer {
public:
    Enhancer(int rate, const Audio& a) : a_(a), near_(a.blockFrames) {
        if (e_.configure(0, 1, 0, 1, 0, 1.0f, rate, 0) != 1) std::abort();
    }
    void block(size_t i) {
        std::memcpy(near_.data(), a_.block(a_.talk, i), 2 * a_.blockFrames);
        benchmark::DoNotOptimize(e_.processBlock(reinterpret_cast<uint8_t*>(near_.data()), int32_t(2 * a_.blockFrames),
                                                 reinterpret_cast<const uint8_t*>(a_.block(a_.far, i)),
                                                 int32_t(2 * a_.blockFrames)));
    }

private:
    const Audio& a_;
    AudioEnch e_;
    std::vector<int16_t> near_;
};

template <class T>
void BM_Block(benchmark::State& state) {
    const int rate = int(state.range(0));
    Audio a(rate);
    T t(rate, a);
    size_t i = 0;
    for (auto _ : state) t.block(i++);
    state.SetItemsProcessed(int64_t(i));
}

// Both on the same blocks, interleaved, so that machine load hits them alike.
void BM_StretchVsEnhancer(benchmark::State& state) {
    const int rate = int(state.range(0));
    Audio a(rate);
    Stretcher s(rate, a);
    Enhancer e(rate, a);
    using C = std::chrono::steady_clock;
    double tS = 0, tE = 0;
    size_t i = 0;
    for (auto _ : state) {
        auto t0 = C::now();
        s.block(i);
        auto t1 = C::now();
        e.block(i);
        auto t2 = C::now();
        tS += std::chrono::duration<double, std::micro>(t1 - t0).count();
        tE += std::chrono::duration<double, std::micro>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        ++i;
    }
    state.counters["stretch_us"] = tS / double(i);
    state.counters["enhance_us"] = tE / double(i);
    state.counters["stretch_pct_of_enhance"] = 100 * tS / tE;
}

void rates(benchmark::internal::Benchmark* b) {
    for (int r : {8000, 16000, 48000}) b->Arg(r);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Block, Stretcher)->Apply(rates)->MinTime(1.0);
BENCHMARK_TEMPLATE(BM_Block, Enhancer)->Apply(rates)->MinTime(1.0);
BENCHMARK(BM_StretchVsEnhancer)->Apply(rates)->UseManualTime()->MinTime(2.0);

BENCHMARK_MAIN();
