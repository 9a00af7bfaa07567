// What the enhancer asks of speexdsp. This program defines speexdsp's
// functions itself, so the enhancer's calls land here: each is recorded and
// handed on to the real library (opened by its soname). In scripted mode the
// two processing functions are replaced by exact stand-ins: the canceller
// outputs near minus far, the preprocessor adds 1 to every sample and returns
// the next scripted voice decision. That makes pairing and packing exact.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <cstring>
#include <ostream>
#include <deque>
#include <string>
#include <vector>

#include "enhance/AudioEnch.h"
#include "jni/registry.h"
#include "tests/support/fake_jni.h"
#include "voxlane_Sonorix.h"

namespace {

// One recorded call. Which of the fields carry a meaning depends on the label in what.
struct Call {
    std::string what;
    int request = 0;
    long value = 0;         // the int value of a request, or a size
    // The second size of an init call: the filter length for echo_init, the sampling rate for
    // pre_init.
    long value2 = 0;
    // Kept for comparing identities. After a destroy call it points to freed memory, so it must
    // not be dereferenced.
    const void* state = nullptr;
    // The pointer given to a ctl request, or the sample buffer of a run; null for the other calls.
    const void* arg = nullptr;
};

// What the replaced functions and the tests share. It is a global because the C signatures leave
// no room for a test object, and it has no lock, so recorded calls must not overlap.
struct Record {
    std::vector<Call> calls;
    bool scripted = false;
    // Makes speex_preprocess_state_init return null without asking the real library.
    bool failPreprocessInit = false;
    std::deque<int> decisions;  // scripted voice decisions; 1 when empty
    bool misaligned = false;    // a sample pointer that was not 2-aligned
    // The processing functions are not told a frame size, so the scripted versions loop over this
    // one.
    int frameSamples = 0;       // of the last preprocessor made
    // Resets the switches and frameSamples too. A test that goes on using a configured enhancer
    // clears calls alone, since with frameSamples at 0 the scripted functions would touch no
    // sample.
    void clear() { *this = Record{}; }
    // Returns copies in call order, so the result outlives a later clearing of calls.
    std::vector<Call> only(const std::string& what) const {
        std::vector<Call> out;
        for (const Call& c : calls) {
            if (c.what == what) out.push_back(c);
        }
        return out;
    }
};
Record rec;

// Looks up the real function behind a name. F is the function pointer type, and a missing library
// or symbol aborts at once, as no test could give a meaningful answer without it.
template <class F>
F real(const char* name) {
    static_assert(sizeof(F) == sizeof(void*));
    // The linker drops the library itself, every symbol being defined here.
    static void* lib = dlopen("libspeexdsp.so.1", RTLD_NOW | RTLD_LOCAL);
    // Searching through the library's own handle finds its definition and not the one of the same
    // name in this program, which would call itself forever.
    void* p = lib ? dlsym(lib, name) : nullptr;
    if (p == nullptr) std::abort();
    // The bytes are copied because C++ does not guarantee a cast from an object pointer to a
    // function pointer; the assertion above ensures that the sizes agree.
    F f;
    std::memcpy(&f, &p, sizeof f);
    return f;
}

// Only notes the problem; TearDown turns it into a test failure. Frames of an odd size, such as
// 641 bytes, are what puts a later frame at an odd address.
void checkAligned(const void* p) {
    if (reinterpret_cast<uintptr_t>(p) % alignof(spx_int16_t) != 0) rec.misaligned = true;
}

}  // namespace

extern "C" {

// The real function is looked up once, on the first call. Recording follows the call because the
// new state's address is part of the record.
SpeexEchoState* speex_echo_state_init(int frame_size, int filter_length) {
    static auto f = real<SpeexEchoState* (*)(int, int)>("speex_echo_state_init");
    SpeexEchoState* st = f(frame_size, filter_length);
    rec.calls.push_back({"echo_init", 0, frame_size, filter_length, st, nullptr});
    return st;
}

// Recorded before the state is freed, so the record shows which state was ended, in the order of
// the calls.
void speex_echo_state_destroy(SpeexEchoState* st) {
    static auto f = real<void (*)(SpeexEchoState*)>("speex_echo_state_destroy");
    rec.calls.push_back({"echo_destroy", 0, 0, 0, st, nullptr});
    f(st);
}

int speex_echo_ctl(SpeexEchoState* st, int request, void* ptr) {
    static auto f = real<int (*)(SpeexEchoState*, int, void*)>("speex_echo_ctl");
    // Reads the argument as a 32-bit integer for whatever request arrives, so ptr must point to
    // one.
    rec.calls.push_back({"echo_ctl", request, *static_cast<spx_int32_t*>(ptr), 0, st, ptr});
    return f(st, request, ptr);
}

void speex_echo_cancellation(SpeexEchoState* st, const spx_int16_t* in, const spx_int16_t* play,
                             spx_int16_t* out) {
    static auto f = real<void (*)(SpeexEchoState*, const spx_int16_t*, const spx_int16_t*, spx_int16_t*)>(
        "speex_echo_cancellation");
    rec.calls.push_back({"cancel", 0, 0, 0, st, nullptr});
    checkAligned(in);
    checkAligned(play);
    checkAligned(out);
    // Outside scripted mode the real canceller does the work and the loop below is skipped.
    if (!rec.scripted) return f(st, in, play, out);
    // The difference is taken as int and then narrowed, so it wraps: 32767 - (-1) becomes -32768.
    // The expected values in cleaned() narrow in the same way.
    for (int i = 0; i < rec.frameSamples; ++i) out[i] = spx_int16_t(in[i] - play[i]);
}

SpeexPreprocessState* speex_preprocess_state_init(int frame_size, int sampling_rate) {
    static auto f = real<SpeexPreprocessState* (*)(int, int)>("speex_preprocess_state_init");
    // An injected failure is still recorded below, with a null state.
    SpeexPreprocessState* st = rec.failPreprocessInit ? nullptr : f(frame_size, sampling_rate);
    rec.calls.push_back({"pre_init", 0, frame_size, sampling_rate, st, nullptr});
    rec.frameSamples = frame_size;
    return st;
}

void speex_preprocess_state_destroy(SpeexPreprocessState* st) {
    static auto f = real<void (*)(SpeexPreprocessState*)>("speex_preprocess_state_destroy");
    rec.calls.push_back({"pre_destroy", 0, 0, 0, st, nullptr});
    f(st);
}

int speex_preprocess_ctl(SpeexPreprocessState* st, int request, void* ptr) {
    static auto f = real<int (*)(SpeexPreprocessState*, int, void*)>("speex_preprocess_ctl");
    // The echo state request passes the canceller itself instead of a pointer to an integer, so it
    // must not be read as a number. Its address is kept in arg.
    const long value = request == SPEEX_PREPROCESS_SET_ECHO_STATE ? 0 : *static_cast<spx_int32_t*>(ptr);
    rec.calls.push_back({"pre_ctl", request, value, 0, st, ptr});
    return f(st, request, ptr);
}

int speex_preprocess_run(SpeexPreprocessState* st, spx_int16_t* x) {
    static auto f = real<int (*)(SpeexPreprocessState*, spx_int16_t*)>("speex_preprocess_run");
    rec.calls.push_back({"run", 0, 0, 0, st, x});
    checkAligned(x);
    if (!rec.scripted) return f(st, x);
    // Adding 1 leaves a mark on each processed sample, so a frame that was skipped or run twice
    // shows in the output.
    for (int i = 0; i < rec.frameSamples; ++i) x[i] = spx_int16_t(x[i] + 1);
    if (rec.decisions.empty()) return 1;
    // Decisions are used up one per call, so their order is the order in which frames are run.
    const int d = rec.decisions.front();
    rec.decisions.pop_front();
    return d;
}

}  // extern "C"

namespace sonorix::test {
namespace {

// Passes null for the JNI environment and class, as configuring takes plain numbers and no Java
// array.
jint init(int slot, int agcHigh, int denoise, int agc, int echoCancel, int vad, float gain, int rate,
          int frameBytes) {
    return Java_voxlane_Sonorix_GKeltoSpeexInit(nullptr, nullptr, slot, agcHigh, denoise, agc, echoCancel,
                                                vad, gain, rate, frameBytes);
}

// Gives each test an empty record and leaves no enhancer behind for the next one.
class SpeexCalls : public ::testing::Test {
protected:
    void SetUp() override { rec.clear(); }
    void TearDown() override {
        // Destroys each slot, used or not, while the record still exists. The alignment check has
        // to come before the final clear, which would erase its flag.
        for (int s = 0; s < kSlots; ++s) Java_voxlane_Sonorix_GKeltoSpeexDestroy(nullptr, nullptr, s);
        EXPECT_FALSE(rec.misaligned);
        rec.clear();
    }
};


// Turns a call into a short text, so an expected sequence can be written as a list of strings and
// a mismatch can be read directly.
std::string describe(const Call& c) {
    auto req = [](const Call& k) -> std::string {
        // The two ctl functions number their requests separately, so the label decides which set
        // of names applies.
        if (k.what == "echo_ctl") return k.request == SPEEX_ECHO_SET_SAMPLING_RATE ? "RATE" : "REQ" + std::to_string(k.request);
        switch (k.request) {
            case SPEEX_PREPROCESS_SET_DENOISE: return "DENOISE";
            case SPEEX_PREPROCESS_SET_AGC: return "AGC";
            case SPEEX_PREPROCESS_SET_AGC_LEVEL: return "AGC_LEVEL";
            case SPEEX_PREPROCESS_SET_VAD: return "VAD";
            case SPEEX_PREPROCESS_SET_DEREVERB: return "DEREVERB";
            case SPEEX_PREPROCESS_SET_ECHO_STATE: return "ECHO_STATE";
            // An unknown request keeps its number, so an unexpected one appears in the mismatch.
            default: return "REQ" + std::to_string(k.request);
        }
    };
    if (c.what == "echo_init" || c.what == "pre_init") {
        return c.what + " " + std::to_string(c.value) + " " + std::to_string(c.value2);
    }
    // The argument is an address that differs from run to run, so it is left out here; the
    // Requests test compares it on its own.
    if (c.what == "pre_ctl" && c.request == SPEEX_PREPROCESS_SET_ECHO_STATE) return "pre_ctl ECHO_STATE";
    if (c.what == "echo_ctl" || c.what == "pre_ctl") return c.what + " " + req(c) + " " + std::to_string(c.value);
    return c.what;
}

std::vector<std::string> described() {
    std::vector<std::string> out;
    for (const Call& c : rec.calls) out.push_back(describe(c));
    return out;
}

// ---- Configuration requests ------------------------------------------------

struct RequestCase {
    // Also becomes the test name's suffix, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    int agcHigh, denoise, agc, echoCancel, vad;
    float gain;
    int rate;
    std::vector<std::string> calls;
};
// Lets GoogleTest print a case by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const RequestCase& c) { return os << c.name; }

class Requests : public SpeexCalls, public ::testing::WithParamInterface<RequestCase> {};

// Compares the whole sequence, so an extra, missing or reordered request fails as well. The cases
// with agc set expect no gain control request at all.
TEST_P(Requests, AreMadeInOrderWithoutGainControl) {
    const RequestCase c = GetParam();
    ASSERT_EQ(init(1, c.agcHigh, c.denoise, c.agc, c.echoCancel, c.vad, c.gain, c.rate, 0), 1);
    EXPECT_EQ(described(), c.calls);
    // The canceller handed to the preprocessor is the one just made.
    const auto link = rec.only("pre_ctl");
    const auto made = rec.only("echo_init");
    for (const Call& l : link) {
        if (l.request == SPEEX_PREPROCESS_SET_ECHO_STATE) {
            // Also guards the index on the next line: an echo state request without a canceller
            // fails here.
            ASSERT_EQ(made.size(), 1u);
            EXPECT_EQ(l.arg, made[0].state);
        }
    }
}

// Frame bytes are 0 in these cases, so the sizes follow from the rate: 160 samples at 8000, 320 at
// 8001 and 16000, 640 at 44100 and 48000. The expected filter lengths are 7200 at 8000 and 8001,
// 14400 at 16000 and 21600 at 48000.
INSTANTIATE_TEST_SUITE_P(
    Options, Requests,
    ::testing::Values(
        RequestCase{"All", 1, 1, 1, 1, 1, 1.0f, 16000,
                    {"echo_init 320 14400", "pre_init 320 16000", "pre_ctl DENOISE 1", "pre_ctl VAD 1",
                     "pre_ctl DEREVERB 0", "echo_ctl RATE 16000", "pre_ctl ECHO_STATE"}},
        RequestCase{"OnlyAgcHigh", 1, 0, 1, 0, 0, 2.5f, 8000, {"pre_init 160 8000"}},
        RequestCase{"OnlyAgcLow", 0, 0, 1, 0, 0, 0.1f, 8000, {"pre_init 160 8000"}},
        RequestCase{"OnlyVad", 0, 0, 0, 0, 1, 1.0f, 8000, {"pre_init 160 8000", "pre_ctl VAD 1"}},
        RequestCase{"DenoiseAgc", 0, 1, 1, 0, 0, 1.0f, 44100,
                    {"pre_init 640 44100", "pre_ctl DENOISE 1", "pre_ctl DEREVERB 0"}},
        RequestCase{"OnlyEcho", 0, 0, 0, 1, 0, 1.0f, 48000,
                    {"echo_init 640 21600", "pre_init 640 48000", "echo_ctl RATE 48000", "pre_ctl ECHO_STATE"}},
        RequestCase{"EchoAgc", 1, 0, 1, 1, 0, 1.8f, 8001,
                    {"echo_init 320 7200", "pre_init 320 8001", "echo_ctl RATE 8001", "pre_ctl ECHO_STATE"}}),
    [](const auto& info) { return std::string(info.param.name); });

// When the second state cannot be made, the first must be freed and the slot must stay
// unconfigured. No pre_destroy is expected, as there is no preprocessor to free.
TEST_F(SpeexCalls, NoPreprocessorDestroysTheNewCanceller) {
    rec.failPreprocessInit = true;
    EXPECT_EQ(init(2, 0, 1, 0, 1, 0, 1.0f, 8000, 0), 0);
    ASSERT_EQ(described(), (std::vector<std::string>{"echo_init 160 7200", "pre_init 160 8000", "echo_destroy"}));
    EXPECT_EQ(rec.calls[2].state, rec.calls[0].state);
    auto e = getEnhancer(2);
    EXPECT_FALSE(e->configured());
    EXPECT_EQ(e->echoState(), nullptr);
    EXPECT_EQ(Java_voxlane_Sonorix_GKeltoSpeexGetObjID(nullptr, nullptr, 2), 0);

    // Clearing the calls alone keeps the injected failure switched on. Without echo cancellation
    // there is no canceller, so nothing is destroyed.
    rec.calls.clear();
    EXPECT_EQ(init(2, 0, 0, 0, 0, 1, 1.0f, 8000, 0), 0);
    EXPECT_EQ(described(), std::vector<std::string>{"pre_init 160 8000"});
}

// Both old states go, canceller first, before either new one is made.
TEST_F(SpeexCalls, ReconfigureDestroysTheOldStatesFirst) {
    ASSERT_EQ(init(3, 0, 1, 0, 1, 0, 1.0f, 8000, 0), 1);
    const void* oldEcho = rec.calls[0].state;
    const void* oldPre = rec.calls[1].state;
    rec.calls.clear();
    ASSERT_EQ(init(3, 0, 1, 0, 1, 0, 1.0f, 16000, 0), 1);
    // Makes sure that the four indexed records below exist.
    ASSERT_GE(rec.calls.size(), 4u);
    EXPECT_EQ(describe(rec.calls[0]), "echo_destroy");
    EXPECT_EQ(rec.calls[0].state, oldEcho);
    EXPECT_EQ(describe(rec.calls[1]), "pre_destroy");
    EXPECT_EQ(rec.calls[1].state, oldPre);
    EXPECT_EQ(describe(rec.calls[2]), "echo_init 320 14400");
    EXPECT_EQ(describe(rec.calls[3]), "pre_init 320 16000");

    // A refused configure ends the old one and makes nothing.
    rec.calls.clear();
    // Only the rate differs from the successful call above; 0 is refused.
    EXPECT_EQ(init(3, 0, 1, 0, 1, 0, 1.0f, 0, 0), 0);
    EXPECT_EQ(described(), (std::vector<std::string>{"echo_destroy", "pre_destroy"}));
}

// Slot 4 is released and then destroyed, slot 5 is destroyed directly, and slot 6 is left for
// GDestroy.
TEST_F(SpeexCalls, ReleaseAndDestroyFreeEachStateOnce) {
    ASSERT_EQ(init(4, 0, 1, 0, 1, 0, 1.0f, 8000, 0), 1);
    ASSERT_EQ(init(5, 0, 0, 0, 0, 1, 1.0f, 8000, 0), 1);
    ASSERT_EQ(init(6, 0, 1, 0, 1, 0, 1.0f, 8000, 0), 1);
    rec.calls.clear();
    EXPECT_EQ(getEnhancer(4)->release(), 1);
    // A second release still answers 1 but adds no call to the record.
    EXPECT_EQ(getEnhancer(4)->release(), 1);
    EXPECT_EQ(described(), (std::vector<std::string>{"echo_destroy", "pre_destroy"}));
    rec.calls.clear();
    EXPECT_EQ(Java_voxlane_Sonorix_GKeltoSpeexDestroy(nullptr, nullptr, 4), 1);
    EXPECT_EQ(Java_voxlane_Sonorix_GKeltoSpeexDestroy(nullptr, nullptr, 5), 1);
    // The single entry belongs to slot 5, which has no canceller. Slot 4 adds nothing, as its
    // states went with the release.
    EXPECT_EQ(described(), std::vector<std::string>{"pre_destroy"});
    rec.calls.clear();
    Java_voxlane_Sonorix_GDestroy(nullptr, nullptr);
    EXPECT_EQ(described(), (std::vector<std::string>{"echo_destroy", "pre_destroy"}));
    EXPECT_EQ(peekEnhancer(6), nullptr);
}

// ---- Frame processing with the scripted stand-ins ----------------------------

int16_t at(const std::vector<uint8_t>& b, size_t byte) {
    // Reads a little-endian sample at a byte offset, not at a sample index.
    return int16_t(uint16_t(b[byte]) | uint16_t(b[byte + 1]) << 8);
}
void put(std::vector<uint8_t>& b, size_t byte, int16_t v) {
    b[byte] = uint8_t(uint16_t(v) & 0xFF);
    b[byte + 1] = uint8_t(uint16_t(v) >> 8);
}
// Sample i is start + step * i, so neighbouring samples differ and a frame paired with the wrong
// offset gives a wrong difference. An odd last byte gets a marker that must come through
// unchanged.
std::vector<uint8_t> ramp(size_t n, int start, int step) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i + 1 < n; i += 2) put(b, i, int16_t(start + step * int(i / 2)));
    if (n % 2) b[n - 1] = 0x5A;
    return b;
}

// The scripted result of near frame k (frameBytes fb) against far bytes
// farPadded: near - far + 1 on every whole sample, an odd frame's last byte
// passed through.
std::vector<uint8_t> cleaned(const std::vector<uint8_t>& nearB, const std::vector<uint8_t>& farPadded,
                             size_t k, size_t fb) {
    // Starting from a copy of the input keeps the last byte of an odd frame, which the loop below
    // does not reach.
    std::vector<uint8_t> out(nearB.begin() + long(k * fb), nearB.begin() + long((k + 1) * fb));
    for (size_t s = 0; s + 1 < fb; s += 2) {
        const size_t o = k * fb + s;
        // An empty farPadded means that the canceller did not run, so the expected sample is just
        // near + 1.
        put(out, s, int16_t(at(nearB, o) - (farPadded.empty() ? 0 : at(farPadded, o)) + 1));
    }
    return out;
}

// Bytes beyond the far length count as silence. With 101 far bytes, sample 50 takes its low byte
// from the data and 0 as its high byte.
std::vector<uint8_t> padded(const std::vector<uint8_t>& farB, int farLength, size_t n) {
    std::vector<uint8_t> p(n, 0);
    for (size_t i = 0; i < n && i < size_t(std::max(farLength, 0)); ++i) p[i] = farB[i];
    return p;
}

class Scripted : public SpeexCalls {
protected:
    void SetUp() override {
        SpeexCalls::SetUp();
        // Must follow the base SetUp, which clears the record and this flag with it.
        rec.scripted = true;
    }
};

// One block geometry, with the lengths in bytes. The far length may be zero or negative, which
// stands for no far end.
struct PairCase {
    const char* name;
    int frameBytes, nearLength, farLength;
    int echoCancel = 1;
};
std::ostream& operator<<(std::ostream& os, const PairCase& c) { return os << c.name; }

class Pairing : public Scripted, public ::testing::WithParamInterface<PairCase> {};

TEST_P(Pairing, NearFrameKMeetsFarBytesOfFrameK) {
    const PairCase c = GetParam();
    ASSERT_EQ(init(7, 0, 1, 0, c.echoCancel, 0, 1.0f, 8000, c.frameBytes), 1);
    auto e = getEnhancer(7);
    // Asks the enhancer for the size in force and derives each expected value from it.
    const size_t fb = size_t(e->frameBytes());
    // A call handles at most 100 whole frames. SmallFrames has 4000 / 20 = 200 of them, so 2000
    // bytes are processed.
    const size_t frames = std::min(size_t(c.nearLength) / fb, size_t(100));
    // Leftovers of an earlier call must never reach this one.
    {
        // Fills both inputs of a first call with other data, the far end with 0x7F, so a stale
        // byte would change the differences checked below.
        auto n0 = ramp(4000, 9, 1), f0 = std::vector<uint8_t>(4000, 0x7F);
        ASSERT_GT(e->processBlock(n0.data(), 4000, f0.data(), 4000), 0);
    }
    rec.calls.clear();
    auto nearB = ramp(size_t(c.nearLength), 1000, 3);
    // At least one byte long, so the enhancer gets a real pointer even when the far length is 0 or
    // negative.
    const auto farB = ramp(size_t(std::max(c.farLength, 1)), 7, 5);
    const auto original = nearB;
    // The result covers whole frames: 1000 near bytes in frames of 320 give 3 frames, or 960
    // bytes.
    EXPECT_EQ(e->processBlock(nearB.data(), c.nearLength, farB.data(), c.farLength), int(frames * fb));
    const bool cancels = c.echoCancel && c.farLength > 0;
    EXPECT_EQ(rec.only("cancel").size(), cancels ? frames : 0u);
    // The preprocessor runs on each frame, whether or not there is a far end to cancel.
    EXPECT_EQ(rec.only("run").size(), frames);
    const auto farP = cancels ? padded(farB, c.farLength, size_t(c.nearLength)) : std::vector<uint8_t>{};
    for (size_t k = 0; k < frames; ++k) {
        const std::vector<uint8_t> got(nearB.begin() + long(k * fb), nearB.begin() + long((k + 1) * fb));
        EXPECT_EQ(got, cleaned(original, farP, k, fb)) << "frame " << k;
    }
    // Bytes after the last whole frame stay as they were, such as 960 to 999 of a 1000-byte block.
    EXPECT_EQ(std::vector<uint8_t>(nearB.begin() + long(frames * fb), nearB.end()),
              std::vector<uint8_t>(original.begin() + long(frames * fb), original.end()));
}

// With frames of 641 bytes the second one starts at an odd offset, which puts the alignment check
// to use. FarCutToBuffer offers more far bytes than the near block has, and the surplus must not
// matter.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Pairing,
    ::testing::Values(PairCase{"OwnFarFrames", 320, 960, 960}, PairCase{"FarHalfShort", 320, 960, 480},
                      PairCase{"FarOddBytes", 320, 960, 101}, PairCase{"FarOneFrame", 320, 960, 320},
                      PairCase{"FarLongerThanNear", 320, 640, 3000},
                      PairCase{"PartialNearFrame", 320, 1000, 1000},
                      PairCase{"FarCutToBuffer", 320, 4000, 9000}, PairCase{"SmallFrames", 20, 4000, 4000},
                      PairCase{"OddFrames", 641, 1923, 1923}, PairCase{"OddFramesFarShort", 641, 1923, 700},
                      PairCase{"NoFarEnd", 320, 960, 0}, PairCase{"NegativeFarLength", 320, 960, -960},
                      PairCase{"NoCanceller", 320, 960, 960, 0},
                      PairCase{"NoCancellerOddFrames", 641, 1923, 1923, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct VadCase {
    const char* name;
    int vad;
    // One entry per frame in processing order; any value other than 0 counts as speech.
    std::deque<int> decisions;
    std::vector<size_t> kept;  // frames kept, in output order
};
std::ostream& operator<<(std::ostream& os, const VadCase& c) { return os << c.name; }

class VoiceDrops : public Scripted, public ::testing::WithParamInterface<VadCase> {};

// The block of 1280 bytes holds four frames of 320. Frames judged silent are dropped and the kept
// ones move forward to close the gap.
TEST_P(VoiceDrops, PackKeptFramesInOrder) {
    const VadCase c = GetParam();
    ASSERT_EQ(init(8, 0, 1, 0, 1, c.vad, 1.0f, 8000, 0), 1);
    auto e = getEnhancer(8);
    auto nearB = ramp(1280, -500, 7);
    const auto farB = ramp(1280, 3, 2);
    const auto original = nearB;
    rec.decisions = c.decisions;
    const int result = e->processBlock(nearB.data(), 1280, farB.data(), 1280);
    // With no frame kept the call reports failure, and the near buffer must not have been changed,
    // although each frame was processed.
    if (c.kept.empty()) {
        EXPECT_EQ(result, AudioEnch::kFailed);
        EXPECT_EQ(nearB, original);
        return;
    }
    ASSERT_EQ(result, int(320 * c.kept.size()));
    for (size_t j = 0; j < c.kept.size(); ++j) {
        const std::vector<uint8_t> got(nearB.begin() + long(j * 320), nearB.begin() + long((j + 1) * 320));
        // Output frame j is compared with its source frame. In SecondSilent output frame 1 comes
        // from input frame 2 and must have met far frame 2, not far frame 1.
        EXPECT_EQ(got, cleaned(original, farB, c.kept[j], 320)) << "output frame " << j;
    }
    // Behind the packed frames the buffer still holds the input. With three frames kept, these are
    // bytes 960 to 1279.
    EXPECT_EQ(std::vector<uint8_t>(nearB.begin() + result, nearB.end()),
              std::vector<uint8_t>(original.begin() + result, original.end()));
}

// OnlyLastSpeech returns 5 to show that a decision need not be exactly 1. VadOffKeepsAll returns 0
// for each frame and expects that to be ignored.
INSTANTIATE_TEST_SUITE_P(
    Decisions, VoiceDrops,
    ::testing::Values(VadCase{"SecondSilent", 1, {1, 0, 1, 1}, {0, 2, 3}},
                      VadCase{"FirstSilent", 1, {0, 1, 1, 1}, {1, 2, 3}},
                      VadCase{"OnlyLastSpeech", 1, {0, 0, 0, 5}, {3}},
                      VadCase{"AllSilent", 1, {0, 0, 0, 0}, {}},
                      VadCase{"VadOffKeepsAll", 0, {0, 0, 0, 0}, {0, 1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Scripted, ThroughJniALongFarBlockIsPairedFromItsStart) {
    ASSERT_EQ(init(9, 0, 1, 0, 1, 0, 1.0f, 8000, 0), 1);
    testing::FakeJni jni;
    jbyteArray nearA = jni.newArray(640, 1), farA = jni.newArray(30000, 2);
    EXPECT_EQ(Java_voxlane_Sonorix_GKeltoSpeexProcess(jni.env(), nullptr, 9, nearA, 640, farA, 30000), 640);
    EXPECT_FALSE(jni.exceptionPending());
    // 640 near bytes make two frames of 320, so the much longer far block must not add any.
    EXPECT_EQ(rec.only("cancel").size(), 2u);
    // 0x0101 - 0x0202 + 1 = 0xFF00 in every sample: far bytes from index 0.
    const auto& out = testing::FakeJni::bytes(nearA);
    for (size_t i = 0; i < out.size(); i += 2) {
        EXPECT_EQ(uint8_t(out[i]), 0x00);
        EXPECT_EQ(uint8_t(out[i + 1]), 0xFF);
    }
}

}  // namespace
}  // namespace sonorix::test
