// Echo reduction on a synthetic call. A speech-like far end is played into a
// room (60 ms to the first reflection, 300 ms reverberant tail) and picked up
// with noise 25 dB below the echo; for three seconds a near talker speaks
// over it. The microphone blocks go through GKeltoSpeexProcess in
// capture-sized blocks of two frames, each with the far block played
// meanwhile. After convergence the echo must be reduced, and the near talker
// kept during double talk, by more than a canceller can reach when both
// frames of a block are cancelled against the block's first far frame
// (measured here on speexdsp itself).
#include <gtest/gtest.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "enhance/AudioEnch.h"
#include "jni/registry.h"
#include "tests/support/fake_jni.h"
#include "tests/enhance/speech.h"
#include "voxlane_Sonorix.h"

namespace sonorix::test {
namespace {

constexpr int kRate = 8000;
constexpr int kFrameSamples = 160;
constexpr size_t kBlockBytes = 640;  // the default capture block at 8000 Hz
constexpr double kSeconds = 20;
constexpr double kMeasureFrom = 10;  // seconds: after convergence
constexpr double kTalkFrom = 14, kTalkTo = 17;  // seconds of double talk

size_t at(double seconds) { return size_t(seconds * kRate); }

struct Call {
    std::vector<uint8_t> far, near, mic;
};

const Call& call() {
    static const Call c = [] {
        const auto far = speechLike(kRate, kSeconds, 7, 120);
        const auto echo = convolve(far, echoPath(kRate, 0.060, 0.300, 0.5, 11));
        double e = 0;
        for (double v : echo) e += v * v;
        const double noiseRms = std::sqrt(e / double(echo.size())) * std::pow(10.0, -25.0 / 20);
        std::vector<double> near(echo.size(), 0.0);
        const auto talk = speechLike(kRate, kTalkTo - kTalkFrom, 13, 210, 1500);
        std::copy(talk.begin(), talk.end(), near.begin() + long(at(kTalkFrom)));
        Rng rng(5);
        std::vector<double> mic(echo.size());
        for (size_t i = 0; i < mic.size(); ++i) mic[i] = echo[i] + near[i] + noiseRms * rng.gauss();
        return Call{toPcm(far), toPcm(near), toPcm(mic)};
    }();
    return c;
}

struct Quality {
    double erle;        // dB of echo removed while only the far end talks
    double doubleTalk;  // dB of near talker over what else the output holds
};

Quality quality(const Call& c, const std::vector<uint8_t>& out) {
    const size_t from = at(kMeasureFrom), talkFrom = at(kTalkFrom), talkTo = at(kTalkTo), to = out.size() / 2;
    const double farOnlyMic = energy(c.mic, from, talkFrom) + energy(c.mic, talkTo, to);
    const double farOnlyOut = energy(out, from, talkFrom) + energy(out, talkTo, to);
    // The cleaned speech comes out one frame late.
    double error = 0;
    for (size_t i = talkFrom; i < talkTo; ++i) {
        const double d = double(sampleAt(out.data(), i + kFrameSamples)) - double(sampleAt(c.near.data(), i));
        error += d * d;
    }
    return {10 * std::log10(farOnlyMic / farOnlyOut), 10 * std::log10(energy(c.near, talkFrom, talkTo) / error)};
}

// The library, through its native method.
Quality libraryQuality() {
    const Call& c = call();
    testing::FakeJni jni;
    EXPECT_EQ(Java_voxlane_Sonorix_GKeltoSpeexInit(jni.env(), nullptr, 4, 0, 1, 0, 1, 0, 1.0f, kRate, 0),
              1);
    jbyteArray nearA = jni.newArray(kBlockBytes), farA = jni.newArray(kBlockBytes);
    auto& nearBytes = testing::FakeJni::bytes(nearA);
    auto& farBytes = testing::FakeJni::bytes(farA);
    std::vector<uint8_t> out(c.mic.size());
    for (size_t at = 0; at + kBlockBytes <= c.mic.size(); at += kBlockBytes) {
        std::memcpy(nearBytes.data(), c.mic.data() + at, kBlockBytes);
        std::memcpy(farBytes.data(), c.far.data() + at, kBlockBytes);
        const jint kept = Java_voxlane_Sonorix_GKeltoSpeexProcess(jni.env(), nullptr, 4, nearA, jint(kBlockBytes),
                                                                  farA, jint(kBlockBytes));
        EXPECT_EQ(kept, jint(kBlockBytes));
        std::memcpy(out.data() + at, nearBytes.data(), kBlockBytes);
    }
    EXPECT_FALSE(jni.exceptionPending());
    Java_voxlane_Sonorix_GKeltoSpeexDestroy(jni.env(), nullptr, 4);
    return quality(c, out);
}

// speexdsp set up the same way, with every frame of a block cancelled
// against the block's first far frame.
Quality firstFramePairingQuality() {
    const Call& c = call();
    SpeexEchoState* echo = speex_echo_state_init(kFrameSamples, 7200);
    SpeexPreprocessState* pre = speex_preprocess_state_init(kFrameSamples, kRate);
    spx_int32_t one = 1, zero = 0, rate = kRate;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &one);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DEREVERB, &zero);
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    std::vector<uint8_t> out(c.mic.size());
    int16_t rec[kFrameSamples], play[kFrameSamples], res[kFrameSamples];
    for (size_t at = 0; at + kBlockBytes <= c.mic.size(); at += kBlockBytes) {
        std::memcpy(play, c.far.data() + at, sizeof play);
        for (size_t f = 0; f < kBlockBytes; f += sizeof rec) {
            std::memcpy(rec, c.mic.data() + at + f, sizeof rec);
            speex_echo_cancellation(echo, rec, play, res);
            speex_preprocess_run(pre, res);
            std::memcpy(out.data() + at + f, res, sizeof res);
        }
    }
    speex_echo_state_destroy(echo);
    speex_preprocess_state_destroy(pre);
    return quality(c, out);
}

TEST(EchoQuality, EachNearFrameIsCancelledAgainstItsOwnFarFrame) {
    const Quality library = libraryQuality();
    const Quality wrong = firstFramePairingQuality();
    std::printf("after %.0f s: echo reduction library %.1f dB, first-frame pairing %.1f dB; "
                "near talker in double talk library %.1f dB, first-frame pairing %.1f dB\n",
                kMeasureFrom, library.erle, wrong.erle, library.doubleTalk, wrong.doubleTalk);
    // On this call: 25.7 / 8.7 dB of echo reduction and 15.0 / 5.2 dB of
    // near talker (the microphone itself holds 1.3 dB, a muted output 0 dB).
    // Over eleven other seeds of the same recipe the library stayed ahead on
    // echo reduction every time (16 to 34 dB against 3 to 12) and on double
    // talk in all but one, so the bars are set for this call, between its
    // figures with room.
    constexpr double kErleBar = 18, kDoubleTalkBar = 10;
    EXPECT_LT(wrong.erle, kErleBar - 3) << "the bar no longer separates the pairings";
    EXPECT_LT(wrong.doubleTalk, kDoubleTalkBar - 3) << "the bar no longer separates the pairings";
    EXPECT_GT(library.erle, kErleBar);
    EXPECT_GT(library.doubleTalk, kDoubleTalkBar);
}

}  // namespace
}  // namespace sonorix::test
