// The enhancer's own cost per capture block: AudioEnch::processBlock, and the
// native method (through a JNI environment that only copies arrays), against
// speexdsp called directly on the same frames with the same settings. Blocks
// hold two frames at 8000, 16000 and 48000 Hz; echo cancellation and noise
// suppression are on. BM_Paired reports the overhead against speexdsp.
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "enhance/AudioEnch.h"
#include "jni/registry.h"
#include "tests/support/fake_jni.h"
#include "tests/enhance/speech.h"
#include "voxlane_Sonorix.h"

namespace {

using namespace sonorix;
using namespace sonorix::test;
using sonorix::testing::FakeJni;

constexpr int kBlocks = 250;  // the call that every benchmark loops over

struct Call {
    int rate = 0, frameSamples = 0, frameBytes = 0, blockBytes = 0;
    std::vector<uint8_t> far, mic;
    const uint8_t* farBlock(size_t i) const { return far.data() + (i % kBlocks) * size_t(blockBytes); }
    const uint8_t* micBlock(size_t i) const { return mic.data() + (i % kBlocks) * size_t(blockBytes); }
};

const Call& call(int rate) {
    static std::map<int, Call> calls;
    Call& c = calls[rate];
    if (c.rate == 0) {
        c.rate = rate;
        c.frameSamples = rate <= 8000 ? 160 : rate < 32000 ? 320 : 640;
        c.frameBytes = 2 * c.frameSamples;
        c.blockBytes = 2 * c.frameBytes;
        const double seconds = double(kBlocks) * c.blockBytes / 2 / rate;
        const auto far = speechLike(rate, seconds, 3, 130);
        auto echo = convolve(far, echoPath(rate, 0.04, 0.1, 0.5, 4));
        Rng rng(9);
        for (double& v : echo) v += 30 * rng.gauss();
        c.far = toPcm(far);
        c.mic = toPcm(echo);
    }
    return c;
}

// speexdsp set up as the enhancer sets it up, driven frame by frame.
class RawSpeex {
public:
    explicit RawSpeex(const Call& c)
        : c_(c), nearS_(size_t(c.blockBytes) / 2), farS_(size_t(c.blockBytes) / 2), out_(size_t(c.frameSamples)) {
        echo_ = speex_echo_state_init(c.frameSamples, c.rate <= 8999 ? 7200 : c.rate <= 30000 ? 14400 : 21600);
        pre_ = speex_preprocess_state_init(c.frameSamples, c.rate);
        spx_int32_t one = 1, zero = 0, rate = c.rate;
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DENOISE, &one);
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DEREVERB, &zero);
        speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
    }
    ~RawSpeex() {
        speex_echo_state_destroy(echo_);
        speex_preprocess_state_destroy(pre_);
    }
    void block(size_t i) {
        std::memcpy(nearS_.data(), c_.micBlock(i), size_t(c_.blockBytes));
        std::memcpy(farS_.data(), c_.farBlock(i), size_t(c_.blockBytes));
        for (int f = 0; f < c_.blockBytes / c_.frameBytes; ++f) {
            speex_echo_cancellation(echo_, nearS_.data() + f * c_.frameSamples, farS_.data() + f * c_.frameSamples,
                                    out_.data());
            speex_preprocess_run(pre_, out_.data());
            std::memcpy(nearS_.data() + f * c_.frameSamples, out_.data(), size_t(c_.frameBytes));
        }
        benchmark::DoNotOptimize(nearS_.data());
    }

private:
    const Call& c_;
    SpeexEchoState* echo_;
    SpeexPreprocessState* pre_;
    std::vector<int16_t> nearS_, farS_, out_;
};

class Library {
public:
    explicit Library(const Call& c) : c_(c), block_(size_t(c.blockBytes)) {
        if (e_.configure(0, 1, 0, 1, 0, 1.0f, c.rate, 0) != 1) std::abort();
    }
    void block(size_t i) {
        std::memcpy(block_.data(), c_.micBlock(i), block_.size());
        benchmark::DoNotOptimize(e_.processBlock(block_.data(), c_.blockBytes, c_.farBlock(i), c_.blockBytes));
    }

private:
    const Call& c_;
    AudioEnch e_;
    std::vector<uint8_t> block_;
};

// The native method, with a JNI environment whose region calls are memcpy.
class NativeMethod {
public:
    explicit NativeMethod(const Call& c)
        : c_(c), nearA_(jni_.newArray(size_t(c.blockBytes))), farA_(jni_.newArray(size_t(c.blockBytes))) {
        if (Java_voxlane_Sonorix_GKeltoSpeexInit(jni_.env(), nullptr, 0, 0, 1, 0, 1, 0, 1.0f, c.rate, 0) != 1) {
            std::abort();
        }
    }
    ~NativeMethod() { Java_voxlane_Sonorix_GKeltoSpeexDestroy(jni_.env(), nullptr, 0); }
    void block(size_t i) {
        std::memcpy(FakeJni::bytes(nearA_).data(), c_.micBlock(i), size_t(c_.blockBytes));
        std::memcpy(FakeJni::bytes(farA_).data(), c_.farBlock(i), size_t(c_.blockBytes));
        benchmark::DoNotOptimize(Java_voxlane_Sonorix_GKeltoSpeexProcess(jni_.env(), nullptr, 0, nearA_,
                                                                          c_.blockBytes, farA_, c_.blockBytes));
    }

private:
    const Call& c_;
    FakeJni jni_;
    jbyteArray nearA_, farA_;
};

template <class T>
void BM_Block(benchmark::State& state) {
    const Call& c = call(int(state.range(0)));
    T runner(c);
    size_t i = 0;
    for (auto _ : state) runner.block(i++);
}

// All three on the same block in turn, timed one by one, so that changes in
// machine load fall on all of them alike. Counters: microseconds per block
// and the overhead of each library path against speexdsp.
void BM_Paired(benchmark::State& state) {
    const Call& c = call(int(state.range(0)));
    RawSpeex raw(c);
    Library lib(c);
    NativeMethod jni(c);
    double tRaw = 0, tLib = 0, tJni = 0;
    size_t i = 0;
    auto timed = [](auto& runner, size_t block) {
        const auto t0 = std::chrono::steady_clock::now();
        runner.block(block);
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    };
    for (auto _ : state) {
        // Rotate the order so none always runs first on a cold cache.
        double a = 0, b = 0, d = 0;
        switch (i % 3) {
            case 0: a = timed(raw, i); b = timed(lib, i); d = timed(jni, i); break;
            case 1: b = timed(lib, i); d = timed(jni, i); a = timed(raw, i); break;
            default: d = timed(jni, i); a = timed(raw, i); b = timed(lib, i); break;
        }
        tRaw += a;
        tLib += b;
        tJni += d;
        state.SetIterationTime((a + b + d) * 1e-6);
        ++i;
    }
    const double n = double(i);
    state.counters["speexdsp_us"] = tRaw / n;
    state.counters["processBlock_us"] = tLib / n;
    state.counters["native_us"] = tJni / n;
    state.counters["processBlock_overhead_pct"] = 100 * (tLib / tRaw - 1);
    state.counters["native_overhead_pct"] = 100 * (tJni / tRaw - 1);
}

void rates(benchmark::internal::Benchmark* b) {
    b->ArgName("rate")->Arg(8000)->Arg(16000)->Arg(48000)->Unit(benchmark::kMicrosecond);
}
BENCHMARK_TEMPLATE(BM_Block, RawSpeex)->Apply(rates)->MinTime(1.0);
BENCHMARK_TEMPLATE(BM_Block, Library)->Apply(rates)->MinTime(1.0);
BENCHMARK_TEMPLATE(BM_Block, NativeMethod)->Apply(rates)->MinTime(1.0);
BENCHMARK(BM_Paired)->Apply(rates)->UseManualTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
