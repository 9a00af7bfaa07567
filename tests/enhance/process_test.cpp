// GKeltoSpeexProcess results and its handling of Java arrays, on Debian's
// speexdsp, through a fake JNI environment.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>

#include "enhance/AudioEnch.h"
#include "native/registry.h"
#include "tests/enhance/fake_jni.h"
#include "tests/enhance/speech.h"
#include "voxlane_Sonorix.h"

namespace sonorix::test {
namespace {

using Array = FakeJni::Array;

Array pattern(size_t n, int seed) {
    Array a{std::vector<jbyte>(n)};
    for (size_t i = 0; i < n; ++i) a.bytes[i] = jbyte((i * 31 + size_t(seed) * 17) & 0xFF);
    return a;
}

Array speech(size_t n, uint64_t seed) {
    const auto pcm = toPcm(speechLike(8000, double(n) / 16000 + 0.5, seed, 150));
    Array a{std::vector<jbyte>(n)};
    // Skip the opening pause of the generator: take bytes from the middle.
    if (n > 0) std::memcpy(a.bytes.data(), pcm.data() + (pcm.size() - n) / 2, n);
    return a;
}

class EnhancerProcess : public ::testing::Test {
protected:
    static constexpr int kSlot = 5;
    void TearDown() override {
        Java_voxlane_Sonorix_GKeltoSpeexDestroy(nullptr, nullptr, kSlot);
        EXPECT_EQ(jni.faults, 0);
        EXPECT_FALSE(jni.pending);
    }
    jint init(int echoCancel, int vad, int sampleRate, int frameBytes) {
        return Java_voxlane_Sonorix_GKeltoSpeexInit(nullptr, nullptr, kSlot, 0, 1, 0, echoCancel, vad, 1.0f,
                                                    sampleRate, frameBytes);
    }
    jint process(Array* nearA, jint nearLength, Array* farA, jint farLength) {
        return Java_voxlane_Sonorix_GKeltoSpeexProcess(jni.env(), nullptr, kSlot,
                                                       nearA ? FakeJni::handle(*nearA) : nullptr, nearLength,
                                                       farA ? FakeJni::handle(*farA) : nullptr, farLength);
    }
    FakeJni jni;
};

// ---- Lengths outside 1..4000 ---------------------------------------------

class OutsideLength : public EnhancerProcess, public ::testing::WithParamInterface<jint> {};

TEST_P(OutsideLength, IsReturnedWithoutAnyJniCall) {
    ASSERT_EQ(init(1, 0, 8000, 0), 1);
    Array nearA = pattern(4100, 1), farA = pattern(4100, 2);
    const Array before = nearA;
    EXPECT_EQ(process(&nearA, GetParam(), &farA, 640), GetParam());
    EXPECT_EQ(process(nullptr, GetParam(), nullptr, 640), GetParam());
    EXPECT_EQ(jni.reads + jni.writes, 0);
    EXPECT_EQ(nearA.bytes, before.bytes);
}

INSTANTIATE_TEST_SUITE_P(Lengths, OutsideLength, ::testing::Values(0, -5, INT_MIN, 4001, INT_MAX));

// ---- Pass-through ----------------------------------------------------------

struct PassCase {
    const char* name;
    int echoCancel, sampleRate, frameBytes;  // sampleRate 0: never configured
    bool release;
    jint nearLength;
};
std::ostream& operator<<(std::ostream& os, const PassCase& c) { return os << c.name; }

class PassThrough : public EnhancerProcess, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassThrough, RewritesTheBlockUnchanged) {
    const PassCase c = GetParam();
    if (c.sampleRate > 0) {
        ASSERT_EQ(init(c.echoCancel, 0, c.sampleRate, c.frameBytes), 1);
    }
    if (c.release) getEnhancer(kSlot)->release();
    Array nearA = pattern(4000, 3), farA = pattern(4000, 4);
    const Array before = nearA;
    EXPECT_EQ(process(&nearA, c.nearLength, &farA, c.nearLength), c.nearLength);
    EXPECT_EQ(nearA.bytes, before.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassThrough,
    ::testing::Values(PassCase{"NeverConfigured", 1, 0, 0, false, 640},
                      PassCase{"Released", 1, 8000, 0, true, 640},
                      PassCase{"ShorterThanAFrame", 1, 8000, 0, false, 300},
                      PassCase{"OneByte", 1, 16000, 0, false, 1},
                      PassCase{"FrameAbove4000", 1, 8000, 4001, false, 4000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Whole frames only, at most 100 -----------------------------------------

struct FramesCase {
    const char* name;
    int sampleRate, frameBytes;
    jint nearLength, kept;
};
std::ostream& operator<<(std::ostream& os, const FramesCase& c) { return os << c.name; }

class WholeFrames : public EnhancerProcess, public ::testing::WithParamInterface<FramesCase> {};

TEST_P(WholeFrames, ProcessesWholeFramesAndLeavesTheRest) {
    const FramesCase c = GetParam();
    ASSERT_EQ(init(1, 0, c.sampleRate, c.frameBytes), 1);
    Array nearA = speech(4096, 8), farA = speech(4096, 9);
    const Array before = nearA;
    EXPECT_EQ(process(&nearA, c.nearLength, &farA, c.nearLength), c.kept);
    EXPECT_EQ(jni.writes, 1);
    // The processed frames changed (noise suppression works on every frame)...
    EXPECT_NE(std::vector<jbyte>(nearA.bytes.begin(), nearA.bytes.begin() + c.kept),
              std::vector<jbyte>(before.bytes.begin(), before.bytes.begin() + c.kept));
    // ...and nothing from the end of the last processed frame on did.
    EXPECT_EQ(std::vector<jbyte>(nearA.bytes.begin() + c.kept, nearA.bytes.end()),
              std::vector<jbyte>(before.bytes.begin() + c.kept, before.bytes.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeFrames,
    ::testing::Values(FramesCase{"PartialLastFrame", 8000, 0, 1000, 960},
                      FramesCase{"ExactFrames", 16000, 0, 3840, 3840},
                      FramesCase{"HundredFrameCap", 8000, 20, 4000, 2000},
                      FramesCase{"HundredFrameCapOdd", 8000, 21, 4000, 2100},
                      FramesCase{"OddFrames", 8000, 641, 4000, 3846},
                      FramesCase{"OneFrameAt48k", 48000, 0, 2000, 1280}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnhancerProcess, EchoCancelWithoutFarEndStillPreprocesses) {
    ASSERT_EQ(init(1, 0, 8000, 0), 1);
    Array nearA = speech(640, 10);
    const Array before = nearA;
    EXPECT_EQ(process(&nearA, 640, nullptr, 0), 640);
    EXPECT_EQ(process(&nearA, 640, nullptr, -3), 640);
    EXPECT_NE(nearA.bytes, before.bytes);
    EXPECT_EQ(jni.reads, 2);  // only the near blocks were read
}

TEST_F(EnhancerProcess, AllSilentFramesGiveMinus91AndLeaveTheBlock) {
    ASSERT_EQ(init(1, 1, 8000, 0), 1);
    Array silent{std::vector<jbyte>(1280, 0)}, farA{std::vector<jbyte>(1280, 0)};
    for (size_t i = 0; i < silent.bytes.size(); i += 2) silent.bytes[i] = jbyte(i % 3);  // a faint hiss
    const Array before = silent;
    for (int call = 0; call < 5; ++call) {
        EXPECT_EQ(process(&silent, 1280, &farA, 1280), AudioEnch::kFailed);
        EXPECT_EQ(silent.bytes, before.bytes);
    }
    EXPECT_EQ(jni.writes, 0);
}

TEST_F(EnhancerProcess, VadKeepsSpeech) {
    ASSERT_EQ(init(0, 1, 8000, 0), 1);
    Array nearA = speech(3200, 12);
    jint kept = process(&nearA, 3200, nullptr, 0);
    EXPECT_GT(kept, 0);
    EXPECT_EQ(kept % 320, 0);
}

// ---- Java arrays -------------------------------------------------------------
// A missing array, or one shorter than the length Java gave, is a bad call:
// -91 and neither array is read or written.

struct ArrayCase {
    const char* name;
    int nearSize;  // -1: null
    jint nearLength;
    int farSize;   // -1: null
    jint farLength;
    jint result;
    int reads, writes;
};
std::ostream& operator<<(std::ostream& os, const ArrayCase& c) { return os << c.name; }

class JavaArrays : public EnhancerProcess, public ::testing::WithParamInterface<ArrayCase> {};

TEST_P(JavaArrays, AreCheckedBeforeUse) {
    const ArrayCase c = GetParam();
    ASSERT_EQ(init(1, 0, 8000, 0), 1);
    Array nearA = speech(size_t(std::max(c.nearSize, 0)), 13);
    Array farA = speech(size_t(std::max(c.farSize, 0)), 14);
    const Array nearBefore = nearA, farBefore = farA;
    EXPECT_EQ(process(c.nearSize < 0 ? nullptr : &nearA, c.nearLength, c.farSize < 0 ? nullptr : &farA,
                      c.farLength),
              c.result);
    EXPECT_EQ(jni.reads, c.reads);
    EXPECT_EQ(jni.writes, c.writes);
    if (c.writes == 0) {
        EXPECT_EQ(nearA.bytes, nearBefore.bytes);
    }
    EXPECT_EQ(farA.bytes, farBefore.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JavaArrays,
    ::testing::Values(ArrayCase{"NearNull", -1, 640, 640, 640, -91, 0, 0},
                      ArrayCase{"NearShort", 639, 640, 640, 640, -91, 0, 0},
                      ArrayCase{"NearEmpty", 0, 1, 640, 640, -91, 0, 0},
                      ArrayCase{"FarNull", 640, 640, -1, 640, -91, 0, 0},
                      ArrayCase{"FarShort", 640, 640, 639, 640, -91, 0, 0},
                      ArrayCase{"FarShortOfALongLength", 640, 640, 4500, 5000, -91, 0, 0},
                      ArrayCase{"FarNullWithoutFarEnd", 640, 640, -1, 0, 640, 1, 1},
                      ArrayCase{"FarShortWithoutFarEnd", 640, 640, 10, -640, 640, 1, 1},
                      ArrayCase{"ArraysLongerThanLengths", 4000, 640, 4000, 320, 640, 2, 1},
                      ArrayCase{"FarLongerThanBuffer", 640, 640, 6000, 6000, 640, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnhancerProcess, FarBlockIsCutToTheBuffer) {
    ASSERT_EQ(init(1, 0, 8000, 0), 1);
    Array nearA = speech(4000, 15), farA = speech(9000, 16);
    EXPECT_EQ(process(&nearA, 4000, &farA, 9000), 3840);
    EXPECT_EQ(jni.lastReadLength, AudioEnch::kBufferBytes);
}

TEST_F(EnhancerProcess, BadArraysOnAPassThroughAreStillRefused) {
    Array nearA = pattern(640, 1);
    EXPECT_EQ(process(&nearA, 640, nullptr, 640), -91);
    EXPECT_EQ(process(nullptr, 640, nullptr, 0), -91);
    EXPECT_EQ(jni.reads + jni.writes, 0);
}

}  // namespace
}  // namespace sonorix::test
