// Enhancer configuration through the native methods, on Debian's speexdsp.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <ostream>
#include <limits>

#include "enhance/AudioEnch.h"
#include "jni/registry.h"
#include "tests/enhance/speech.h"
#include "voxlane_Sonorix.h"

namespace sonorix::test {
namespace {

// Configures enhancers through the native init call, then reads the result back from the AudioEnch
// object that the registry holds for the slot. The parameterized suites cover frame size and echo
// tail, the options that create speexdsp states, refused settings and the gain-control ladder. The
// tests after them cover what happens to a slot on reconfigure, release, destroy and an index
// outside the table. Slots outlive a single test, so the fixture empties them after each one.
struct Options {
    int agcHigh = 0, denoise = 1, agc = 0, echoCancel = 1, vad = 0;
    float agcGain = 1.0f;
};

// The environment and class are null because configuring takes only numbers and touches no Java
// object. The answer is 1 when the enhancer ends up configured and 0 when the settings are
// refused.
jint init(int slot, Options o, int sampleRate, int frameBytes) {
    return Java_voxlane_Sonorix_GKeltoSpeexInit(nullptr, nullptr, slot, o.agcHigh, o.denoise, o.agc,
                                                o.echoCancel, o.vad, o.agcGain, sampleRate, frameBytes);
}
jint objId(int slot) { return Java_voxlane_Sonorix_GKeltoSpeexGetObjID(nullptr, nullptr, slot); }
jint destroy(int slot) { return Java_voxlane_Sonorix_GKeltoSpeexDestroy(nullptr, nullptr, slot); }

// Gives the value objId is expected to report: the low 32 bits of a pointer. On a 64-bit build the
// upper half is dropped, and a null pointer gives 0.
int32_t low32(const void* p) { return int32_t(uint32_t(reinterpret_cast<uintptr_t>(p))); }

class EnhancerConfig : public ::testing::Test {
protected:
    void TearDown() override {
        // Destroying an empty slot is allowed, so the loop need not know which slots the test
        // used.
        for (int s = 0; s < kSlots; ++s) destroy(s);
    }
};

// ---- Frame size and echo tail ------------------------------------------

struct SizeCase {
    // A frameBytesArg of zero or less lets the sample rate choose the frame, while a positive one
    // overrides it. The echo tail depends on the rate in both cases.
    int32_t sampleRate, frameBytesArg;
    int32_t frameSamples, frameBytes, echoTail;
};

class FrameSize : public EnhancerConfig, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FrameSize, FollowsRateOrFrameBytes) {
    const SizeCase c = GetParam();
    ASSERT_EQ(init(1, {}, c.sampleRate, c.frameBytesArg), 1);
    auto e = getEnhancer(1);
    EXPECT_TRUE(e->configured());
    EXPECT_EQ(e->sampleRate(), c.sampleRate);
    EXPECT_EQ(e->frameSamples(), c.frameSamples);
    EXPECT_EQ(e->frameBytes(), c.frameBytes);
    EXPECT_EQ(e->echoTail(), c.echoTail);
    EXPECT_NE(e->echoState(), nullptr);
    EXPECT_NE(e->preprocessState(), nullptr);
}

// The frame and the tail change at different rates. Frames hold 160 samples up to 8000 Hz, 320 up
// to 31999 and 640 from 32000. The tail is 7200 up to 8999 Hz, 14400 up to 30000 and 21600 above.
// So 8001 Hz already has the longer frame but still the short tail. An odd byte count is kept as
// given while the samples round down: 641 bytes give 320 samples.
INSTANTIATE_TEST_SUITE_P(
    Rates, FrameSize,
    ::testing::Values(SizeCase{1, 0, 160, 320, 7200}, SizeCase{8000, 0, 160, 320, 7200},
                      SizeCase{8001, 0, 320, 640, 7200}, SizeCase{8999, 0, 320, 640, 7200},
                      SizeCase{9000, 0, 320, 640, 14400}, SizeCase{16000, 0, 320, 640, 14400},
                      SizeCase{30000, 0, 320, 640, 14400}, SizeCase{30001, 0, 320, 640, 21600},
                      SizeCase{31999, 0, 320, 640, 21600}, SizeCase{32000, 0, 640, 1280, 21600},
                      SizeCase{44100, 0, 640, 1280, 21600}, SizeCase{48000, 0, 640, 1280, 21600},
                      SizeCase{INT_MAX, 0, 640, 1280, 21600}, SizeCase{16000, -7, 320, 640, 14400},
                      SizeCase{8000, 641, 320, 641, 7200}, SizeCase{48000, 641, 320, 641, 21600},
                      SizeCase{8000, 20, 10, 20, 7200}, SizeCase{8000, 2, 1, 2, 7200},
                      SizeCase{8000, 4001, 2000, 4001, 7200},
                      SizeCase{8000, AudioEnch::kMaxFrameBytes, AudioEnch::kWorkSamples,
                               AudioEnch::kMaxFrameBytes, 7200}));

// ---- Options -----------------------------------------------------------

struct OptionCase {
    // The name also becomes the suffix of the generated test, so it must be unique within the
    // suite and use only characters GoogleTest accepts there.
    const char* name;
    Options options;
    jint result;
    bool echoState;
};
std::ostream& operator<<(std::ostream& os, const OptionCase& c) { return os << c.name; }

class OptionSet : public EnhancerConfig, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionSet, DecidesWhichStatesExist) {
    const OptionCase c = GetParam();
    ASSERT_EQ(init(2, c.options, 16000, 0), c.result);
    auto e = getEnhancer(2);
    EXPECT_EQ(e->configured(), c.result == 1);
    EXPECT_EQ(e->echoState() != nullptr, c.echoState);
    EXPECT_EQ(e->preprocessState() != nullptr, c.result == 1);
    // This holds for refused options as well: without a preprocessor the pointer is null and the
    // identifier is 0.
    EXPECT_EQ(objId(2), low32(e->preprocessState()));
    if (c.result == 1) {
        EXPECT_NE(objId(2), 0);
    }
}

// The option values stand in the order agcHigh, denoise, agc, echoCancel, vad, agcGain. agcHigh
// only picks a column of the gain ladder, so on its own it configures nothing. Echo cancelling
// alone still needs a preprocessor, which is why OnlyEcho expects both states.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionSet,
    ::testing::Values(OptionCase{"AllOff", {0, 0, 0, 0, 0, 1.0f}, 0, false},
                      OptionCase{"AllOffButAgcHigh", {1, 0, 0, 0, 0, 1.0f}, 0, false},
                      OptionCase{"OnlyVad", {0, 0, 0, 0, 1, 1.0f}, 1, false},
                      OptionCase{"OnlyAgc", {0, 0, 1, 0, 0, 1.0f}, 1, false},
                      OptionCase{"OnlyDenoise", {0, 1, 0, 0, 0, 1.0f}, 1, false},
                      OptionCase{"OnlyEcho", {0, 0, 0, 1, 0, 1.0f}, 1, true},
                      OptionCase{"AnyNonzeroIsOn", {0, -3, 7, 2, 0, 1.0f}, 1, true},
                      OptionCase{"All", {1, 1, 1, 1, 1, 1.0f}, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Refusals ----------------------------------------------------------

struct RefusalCase {
    const char* name;
    Options options;
    int32_t sampleRate, frameBytes;
};
std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }

class Refusal : public EnhancerConfig, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, LeavesTheEnhancerUnconfiguredWithoutStates) {
    const RefusalCase c = GetParam();
    ASSERT_EQ(init(3, {}, 16000, 0), 1);  // a configuration the refusal must end
    // The slot is already configured here, so a refusal that merely returned early would leave the
    // old states behind and fail the checks below.
    EXPECT_EQ(init(3, c.options, c.sampleRate, c.frameBytes), 0);
    auto e = getEnhancer(3);
    EXPECT_FALSE(e->configured());
    EXPECT_EQ(e->echoState(), nullptr);
    EXPECT_EQ(e->preprocessState(), nullptr);
    EXPECT_EQ(objId(3), 0);
    // A refused enhancer passes blocks through.
    uint8_t block[640];
    // The values wrap at 256 and vary from byte to byte, so a shifted, cleared or filtered block
    // would show in the comparison.
    for (int i = 0; i < 640; ++i) block[i] = uint8_t(i * 7);
    uint8_t before[640];
    std::memcpy(before, block, sizeof block);
    EXPECT_EQ(e->processBlock(block, 640, block, 640), 640);
    EXPECT_EQ(std::memcmp(block, before, sizeof block), 0);
}

// A valid frame size does not rescue a bad rate, as RateZeroWithFrameBytes shows. One byte is
// refused because 1 / 2 leaves no sample. kMaxFrameBytes + 1 is the first size too large, since
// FrameSize accepts kMaxFrameBytes itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(RefusalCase{"AllOptionsOff", {0, 0, 0, 0, 0, 1.0f}, 16000, 0},
                      RefusalCase{"RateZero", {}, 0, 0}, RefusalCase{"RateZeroWithFrameBytes", {}, 0, 320},
                      RefusalCase{"RateNegative", {}, -8000, 0}, RefusalCase{"RateMin", {}, INT_MIN, 0},
                      RefusalCase{"FrameOfNoSample", {}, 8000, 1},
                      RefusalCase{"FrameLargerThanWorkFrame", {}, 8000, AudioEnch::kMaxFrameBytes + 1},
                      RefusalCase{"FrameBytesMax", {}, 8000, INT_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Gain-control ladder -------------------------------------------------

struct LadderCase {
    float gain;
    int32_t high, low;  // target with agcHigh nonzero / zero
};

class Ladder : public EnhancerConfig, public ::testing::WithParamInterface<LadderCase> {};

TEST_P(Ladder, SelectsTheTarget) {
    const LadderCase c = GetParam();
    // The ladder function is checked directly first, so a failure further down points at how
    // configure passes the gain or the flag on.
    EXPECT_EQ(agcTargetLevel(c.gain, true), float(c.high)) << c.gain;
    EXPECT_EQ(agcTargetLevel(c.gain, false), float(c.low)) << c.gain;
    // And as configure keeps it, for either agcHigh value that is nonzero.
    ASSERT_EQ(init(4, {5, 0, 1, 0, 0, c.gain}, 8000, 0), 1);
    EXPECT_EQ(getEnhancer(4)->agcLevel(), float(c.high));
    ASSERT_EQ(init(4, {0, 0, 1, 0, 0, c.gain}, 8000, 0), 1);
    EXPECT_EQ(getEnhancer(4)->agcLevel(), float(c.low));
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// Returns the nearest float under f, which puts a case immediately beneath a step of the ladder.
float below(float f) { return std::nextafter(f, -kInf); }

// The steps lie at 0.2, 0.5, 0.8, 1.2, 1.5, 1.8 and 2.2 as double values, so a float knob may fall
// on either side of its own decimal. 1.8f is about 1.79999995 and stays on the 29000 step, and the
// next float up reaches 30000. 0.5 and 1.5 are exact in both types and belong to the upper step.
// NaN ends on the top step, whatever its sign.
INSTANTIATE_TEST_SUITE_P(
    Knobs, Ladder,
    ::testing::Values(
        LadderCase{-kInf, 4000, 2000}, LadderCase{-1.0f, 4000, 2000}, LadderCase{0.0f, 4000, 2000},
        LadderCase{below(0.2f), 4000, 2000},
        LadderCase{0.2f, 8000, 4000},  // 0.2f lies above 0.2
        LadderCase{below(0.5f), 8000, 4000}, LadderCase{0.5f, 16000, 8000},
        LadderCase{0.8f, 23000, 12000},  // above 0.8
        LadderCase{below(0.8f), 16000, 8000}, LadderCase{1.0f, 23000, 12000},
        LadderCase{1.2f, 26000, 16000},  // above 1.2
        LadderCase{below(1.2f), 23000, 12000}, LadderCase{below(1.5f), 26000, 16000},
        LadderCase{1.5f, 29000, 24000},
        LadderCase{1.8f, 29000, 24000},  // below 1.8
        LadderCase{std::nextafter(1.8f, kInf), 30000, 26000},
        LadderCase{2.2f, 31500, 30000},  // above 2.2
        LadderCase{below(2.2f), 30000, 26000}, LadderCase{100.0f, 31500, 30000},
        LadderCase{kInf, 31500, 30000}, LadderCase{kNaN, 31500, 30000}, LadderCase{-kNaN, 31500, 30000}));

// With agcHigh set, a gain of 1.0 would select 23000, so a level of 0 shows that the ladder is not
// consulted while agc is off.
TEST_F(EnhancerConfig, GainControlOffKeepsNoTarget) {
    ASSERT_EQ(init(4, {1, 1, 0, 1, 0, 1.0f}, 8000, 0), 1);
    EXPECT_EQ(getEnhancer(4)->agcLevel(), 0.0f);
    EXPECT_FALSE(getEnhancer(4)->agc());
}

// speexdsp's float build has working gain control; a quiet talker would come
// out louder if either request reached it. The output must be that of an
// enhancer without gain control, byte for byte.
TEST_F(EnhancerConfig, GainControlNeverChangesTheAudio) {
    ASSERT_EQ(init(5, {1, 1, 1, 0, 0, 5.0f}, 8000, 0), 1);  // target 31500
    ASSERT_EQ(init(6, {1, 1, 0, 0, 0, 5.0f}, 8000, 0), 1);
    const auto nearPcm = toPcm(speechLike(8000, 3, 21, 200, 300));
    // The two enhancers differ only in agc. Both adapt as they run, so they must receive the same
    // blocks in the same order for their outputs to be comparable.
    auto a = getEnhancer(5), b = getEnhancer(6);
    double inE = 0, outE = 0;
    // Each 640-byte block holds two frames of 320 bytes, and a remainder shorter than a block is
    // left out.
    for (size_t at = 0; at + 640 <= nearPcm.size(); at += 640) {
        uint8_t x[640], y[640];
        // processBlock works in place here, so each enhancer gets its own copy and nearPcm stays
        // intact for the input energy.
        std::memcpy(x, nearPcm.data() + at, 640);
        std::memcpy(y, x, 640);
        ASSERT_EQ(a->processBlock(x, 640, nullptr, 0), 640);
        ASSERT_EQ(b->processBlock(y, 640, nullptr, 0), 640);
        ASSERT_EQ(std::memcmp(x, y, 640), 0) << "at byte " << at;
        for (size_t i = 0; i < 320; ++i) {  // 320 samples per block
            inE += double(sampleAt(nearPcm.data() + at, i)) * sampleAt(nearPcm.data() + at, i);
            outE += double(sampleAt(x, i)) * sampleAt(x, i);
        }
    }
    // The byte comparison alone would pass if both enhancers amplified alike; the energy check
    // rules that out.
    EXPECT_LE(outE, inE);  // nothing was amplified
}

// ---- Reconfigure, release, identifiers and destroy ------------------------

TEST_F(EnhancerConfig, ReconfigureMakesFreshStates) {
    ASSERT_EQ(init(7, {}, 8000, 0), 1);
    // The second setup turns echo cancelling off and changes the rate, so a leftover echo state or
    // the old frame of 160 samples would be noticed.
    ASSERT_EQ(init(7, {0, 1, 0, 0, 1, 1.0f}, 48000, 0), 1);
    auto e = getEnhancer(7);
    EXPECT_TRUE(e->configured());
    EXPECT_EQ(e->echoState(), nullptr);
    EXPECT_EQ(e->frameSamples(), 640);
    EXPECT_TRUE(e->vad());
    EXPECT_FALSE(e->echoCancel());
    EXPECT_EQ(objId(7), low32(e->preprocessState()));
}

TEST_F(EnhancerConfig, ReleaseDropsStatesAndKeepsTheFrameSize) {
    ASSERT_EQ(init(8, {}, 16000, 0), 1);
    auto e = getEnhancer(8);
    // Release acts on the object and leaves it in its slot, so the later objId call finds the same
    // enhancer without states and answers 0.
    EXPECT_EQ(e->release(), 1);
    EXPECT_FALSE(e->configured());
    EXPECT_EQ(e->echoState(), nullptr);
    EXPECT_EQ(e->preprocessState(), nullptr);
    EXPECT_EQ(e->frameBytes(), 640);
    EXPECT_EQ(objId(8), 0);
    EXPECT_EQ(e->release(), 1);  // releasing an unconfigured enhancer is harmless
}

TEST_F(EnhancerConfig, DestroyAnswersByRangeAndEmptiesTheSlot) {
    // The answer reports whether the index is in range, not whether an enhancer was there: slot 10
    // gives 0, while the empty slot 3 below gives 1.
    EXPECT_EQ(destroy(10), 0);
    EXPECT_EQ(destroy(-1), 0);
    EXPECT_EQ(destroy(INT_MIN), 0);

    // peekEnhancer only looks and returns null for an empty slot. The objId call further down
    // fills the slot, so the order of these checks matters.
    ASSERT_EQ(peekEnhancer(3), nullptr);
    EXPECT_EQ(destroy(3), 1);
    EXPECT_EQ(peekEnhancer(3), nullptr);
    EXPECT_EQ(objId(3), 0);  // creates an unconfigured enhancer
    ASSERT_NE(peekEnhancer(3), nullptr);
    EXPECT_FALSE(peekEnhancer(3)->configured());

    ASSERT_EQ(init(3, {}, 8000, 0), 1);
    // A weak pointer keeps the test from owning the enhancer. The shared pointer returned by
    // getEnhancer is gone at the end of this statement, so destroy can drop the last reference.
    std::weak_ptr<AudioEnch> held = getEnhancer(3);
    EXPECT_EQ(destroy(3), 1);
    EXPECT_EQ(peekEnhancer(3), nullptr);
    EXPECT_TRUE(held.expired());  // released and freed
}

TEST_F(EnhancerConfig, SlotsOutsideTheTableUseSlotZero) {
    // Init and objId redirect an index outside the table to slot 0, unlike destroy, which answers
    // 0 for it.
    ASSERT_EQ(init(12, {}, 8000, 0), 1);
    EXPECT_TRUE(getEnhancer(0)->configured());
    EXPECT_EQ(objId(-4), objId(0));
    EXPECT_NE(objId(0), 0);
}

}  // namespace
}  // namespace sonorix::test
