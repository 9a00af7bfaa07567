// GKeltoSpeexProcess results and its handling of Java arrays, on Debian's
// speexdsp, through the tests' own JNI environment (which aborts on a null
// array handed to JNI and on any call while an exception is pending).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>

#include "enhance/AudioEnch.h"
#include "jni/registry.h"
#include "tests/support/fake_jni.h"
#include "tests/enhance/speech.h"
#include "voxlane_Sonorix.h"

namespace sonorix::test {
namespace {

using testing::FakeJni;
using Bytes = std::vector<jbyte>;

// Calls the native process method with arrays from a fake JNI environment and compares both its
// return value and the near array with what went in. The result is the number of bytes kept, the
// given length when the block passes through, or -91 for a bad call or a fully silent block. The
// suites go from lengths that are refused before any array is touched, through pass-through and
// whole-frame processing, to arrays that do not match their stated lengths. Each test uses one
// slot, which the fixture destroys afterwards.
Bytes slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + long(from), b.begin() + long(to)); }

class EnhancerProcess : public ::testing::Test {
protected:
    static constexpr int kSlot = 5;
    void TearDown() override {
        Java_voxlane_Sonorix_GKeltoSpeexDestroy(nullptr, nullptr, kSlot);
        // Checked after every test, so a region call outside an array fails the test even when the
        // returned number looks right.
        EXPECT_FALSE(jni.exceptionPending());
    }
    // Noise suppression is on in every setup, so a configured enhancer has a preprocessor that
    // alters the block even with echo cancelling and vad off.
    jint init(int echoCancel, int vad, int sampleRate, int frameBytes) {
        return Java_voxlane_Sonorix_GKeltoSpeexInit(nullptr, nullptr, kSlot, 0, 1, 0, echoCancel, vad, 1.0f,
                                                    sampleRate, frameBytes);
    }
    jint process(jbyteArray nearA, jint nearLength, jbyteArray farA, jint farLength) {
        return Java_voxlane_Sonorix_GKeltoSpeexProcess(jni.env(), nullptr, kSlot, nearA, nearLength, farA,
                                                       farLength);
    }
    // Fills the array with a repeatable pattern that depends on the seed. Seed 1 starts 17, 48,
    // 79, so near and far arrays made with different seeds cannot be mistaken for each other.
    jbyteArray pattern(size_t n, int seed) {
        jbyteArray a = jni.newArray(n);
        for (size_t i = 0; i < n; ++i) FakeJni::bytes(a)[i] = jbyte((i * 31 + size_t(seed) * 17) & 0xFF);
        return a;
    }
    jbyteArray speech(size_t n, uint64_t seed) {
        // At 8000 Hz, 16-bit audio takes 16000 bytes per second, so n / 16000 seconds covers the
        // request. The extra half second leaves about 8000 spare bytes, half of them skipped at
        // the front.
        const auto pcm = toPcm(speechLike(8000, double(n) / 16000 + 0.5, seed, 150));
        jbyteArray a = jni.newArray(n);
        // Skip the opening pause of the generator: take bytes from the middle.
        if (n > 0) std::memcpy(FakeJni::bytes(a).data(), pcm.data() + (pcm.size() - n) / 2, n);
        return a;
    }
    static Bytes& bytes(jbyteArray a) { return FakeJni::bytes(a); }
    FakeJni jni;
};

// ---- Lengths outside 1..4000 ---------------------------------------------

class OutsideLength : public EnhancerProcess, public ::testing::WithParamInterface<jint> {};

TEST_P(OutsideLength, IsReturnedWithoutAnyJniCall) {
    ASSERT_EQ(init(1, 0, 8000, 0), 1);
    // 4100 bytes would be enough for a length of 4001, so the length limit alone must turn that
    // case away.
    jbyteArray nearA = pattern(4100, 1), farA = pattern(4100, 2);
    const Bytes before = bytes(nearA);
    EXPECT_EQ(process(nearA, GetParam(), farA, 640), GetParam());
    // The length is tested before the arrays: null arrays give back the length here and not -91.
    EXPECT_EQ(process(nullptr, GetParam(), nullptr, 640), GetParam());
    EXPECT_EQ(jni.jniCalls(), 0);
    EXPECT_EQ(bytes(nearA), before);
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
        // The vad stays off, since a block judged silent would give -91 instead of its length.
        ASSERT_EQ(init(c.echoCancel, 0, c.sampleRate, c.frameBytes), 1);
    }
    // The released enhancer stays in its slot, so the next call reaches an object that has a frame
    // size but no states.
    if (c.release) getEnhancer(kSlot)->release();
    jbyteArray nearA = pattern(4000, 3), farA = pattern(4000, 4);
    const Bytes before = bytes(nearA);
    EXPECT_EQ(process(nearA, c.nearLength, farA, c.nearLength), c.nearLength);
    EXPECT_EQ(bytes(nearA), before);
}

// A block without one whole frame is also passed through: 300 bytes fall short of the 320-byte
// frame, and a 4001-byte frame can never fit in the longest accepted block of 4000.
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
    // The arrays are longer than the largest nearLength of 4000, so the last check also covers
    // bytes that lie beyond the block.
    jbyteArray nearA = speech(4096, 8), farA = speech(4096, 9);
    const Bytes before = bytes(nearA);
    EXPECT_EQ(process(nearA, c.nearLength, farA, c.nearLength), c.kept);
    // The processed frames changed (noise suppression works on every frame)...
    EXPECT_NE(slice(bytes(nearA), 0, size_t(c.kept)), slice(before, 0, size_t(c.kept)));
    // ...and nothing from the end of the last processed frame on did.
    EXPECT_EQ(slice(bytes(nearA), size_t(c.kept), 4096), slice(before, size_t(c.kept), 4096));
}

// kept is the number of whole frames, at most 100, times the frame size. 1000 bytes hold three
// frames of 320, which gives 960. 4000 bytes hold 200 frames of 20, cut to 100, which gives 2000.
// Six frames of 641 give 3846, so an odd frame size is counted with its odd byte.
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
    jbyteArray nearA = speech(640, 10);
    const Bytes before = bytes(nearA);
    // A null far array: the environment aborts if it is handed to JNI.
    EXPECT_EQ(process(nearA, 640, nullptr, 0), 640);
    // A far length of zero or less means there is no far end, so the null array is not an error.
    EXPECT_EQ(process(nearA, 640, nullptr, -3), 640);
    EXPECT_NE(bytes(nearA), before);
}

TEST_F(EnhancerProcess, AllSilentFramesGiveMinus91AndLeaveTheBlock) {
    ASSERT_EQ(init(1, 1, 8000, 0), 1);
    jbyteArray silent = jni.newArray(1280), farA = jni.newArray(1280);
    // Only the low byte of each little-endian sample is set, so the samples stay between 0 and 2.
    for (size_t i = 0; i < 1280; i += 2) bytes(silent)[i] = jbyte(i % 3);  // a faint hiss
    const Bytes before = bytes(silent);
    // The detector keeps state between calls, so the block is repeated to show that the verdict
    // stays the same and nothing is written back.
    for (int call = 0; call < 5; ++call) {
        EXPECT_EQ(process(silent, 1280, farA, 1280), AudioEnch::kFailed);
        EXPECT_EQ(bytes(silent), before);
    }
}

TEST_F(EnhancerProcess, VadKeepsSpeech) {
    ASSERT_EQ(init(0, 1, 8000, 0), 1);
    jint kept = process(speech(3200, 12), 3200, nullptr, 0);
    EXPECT_GT(kept, 0);
    // Silent frames may be dropped, so the exact length is left open, but what is kept must be
    // made of whole 320-byte frames.
    EXPECT_EQ(kept % 320, 0);
}

// ---- Java arrays -------------------------------------------------------------
// A missing array, or one shorter than the length Java gave, is a bad call:
// -91 and the near array is not written.

struct ArrayCase {
    const char* name;
    int nearSize;  // -1: null
    jint nearLength;
    int farSize;   // -1: null
    jint farLength;
    jint result;
};
std::ostream& operator<<(std::ostream& os, const ArrayCase& c) { return os << c.name; }

class JavaArrays : public EnhancerProcess, public ::testing::WithParamInterface<ArrayCase> {};

TEST_P(JavaArrays, AreCheckedBeforeUse) {
    const ArrayCase c = GetParam();
    ASSERT_EQ(init(1, 0, 8000, 0), 1);
    jbyteArray nearA = c.nearSize < 0 ? nullptr : speech(size_t(c.nearSize), 13);
    jbyteArray farA = c.farSize < 0 ? nullptr : speech(size_t(c.farSize), 14);
    const Bytes nearBefore = nearA ? bytes(nearA) : Bytes{}, farBefore = farA ? bytes(farA) : Bytes{};
    EXPECT_EQ(process(nearA, c.nearLength, farA, c.farLength), c.result);
    // A refused call must leave the near array as it was, and an accepted one must have changed
    // the bytes it reports. The far array is input only and must stay the same in both cases.
    if (nearA && c.result < 0) {
        EXPECT_EQ(bytes(nearA), nearBefore);
    }
    if (nearA && c.result > 0) {
        EXPECT_NE(slice(bytes(nearA), 0, size_t(c.result)), slice(nearBefore, 0, size_t(c.result)));
    }
    if (farA) {
        EXPECT_EQ(bytes(farA), farBefore);
    }
}

// An array one byte short, 639 for 640, is already refused. The far array is measured against the
// full length given, so 4500 bytes do not satisfy 5000. A far length of -640 counts as no far end,
// so the 10-byte array is not checked. A far block of 320 bytes covers just the first of two near
// frames, yet all 640 near bytes are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, JavaArrays,
    ::testing::Values(ArrayCase{"NearNull", -1, 640, 640, 640, -91},
                      ArrayCase{"NearShort", 639, 640, 640, 640, -91},
                      ArrayCase{"NearEmpty", 0, 1, 640, 640, -91},
                      ArrayCase{"FarNull", 640, 640, -1, 640, -91},
                      ArrayCase{"FarShort", 640, 640, 639, 640, -91},
                      ArrayCase{"FarShortOfALongLength", 640, 640, 4500, 5000, -91},
                      ArrayCase{"FarNullWithoutFarEnd", 640, 640, -1, 0, 640},
                      ArrayCase{"FarShortWithoutFarEnd", 640, 640, 10, -640, 640},
                      ArrayCase{"ArraysLongerThanLengths", 4000, 640, 4000, 320, 640},
                      ArrayCase{"FarLongerThanBuffer", 640, 640, 6000, 6000, 640}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnhancerProcess, FarBlockIsCutToTheBuffer) {
    ASSERT_EQ(init(1, 0, 8000, 0), 1);
    // Copied whole, this far block would run past the enhancer's record
    // (the sanitizer build reports that).
    jbyteArray nearA = speech(4000, 15), farA = speech(30000, 16);
    // The far length does not affect the result: 4000 near bytes hold twelve frames of 320, which
    // is 3840.
    EXPECT_EQ(process(nearA, 4000, farA, 30000), 3840);
}

// The slot is never configured in this test, so a valid call would return the block unchanged. The
// array checks apply all the same.
TEST_F(EnhancerProcess, BadArraysOnAPassThroughAreStillRefused) {
    jbyteArray nearA = pattern(640, 1);
    const Bytes before = bytes(nearA);
    EXPECT_EQ(process(nearA, 640, nullptr, 640), -91);
    EXPECT_EQ(process(nullptr, 640, nullptr, 0), -91);
    EXPECT_EQ(bytes(nearA), before);
}

}  // namespace
}  // namespace sonorix::test
