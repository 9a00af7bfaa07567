/*
 * Turns a byte string into native calls, injected driver faults and pauses, and aborts when a
 * result or an array breaks a rule. runProgram reads two setup bytes for the simulated drivers,
 * has Run::runOne decode and execute one operation after another, and ends with teardown, which
 * checks that the library is idle again. Program writes the same format for hand-made inputs and
 * shares the tables with the decoders, so a change to an escape byte, an offset or the order of a
 * call's bytes has to be made on both sides. initOnce belongs before the first runProgram.
 */
#include "tests/fuzz/fuzz_program.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <thread>

#include "support/settings.h"
#include "tests/fuzz/fuzz_sim.h"
#include "tests/support/fake_jni.h"
#include "voxlane_Sonorix.h"

namespace sonorix::fuzz {

// ---- Tables ------------------------------------------------------------------

const int32_t kOddSlots[8] = {10, 12, -1, -3, INT_MIN, INT_MAX, 1000000, 255};

// Values for intArg and longArg, chosen by a byte equal to the index. Reordering them changes the
// meaning of saved inputs, as it does for the other tables.
const int32_t kInts[32] = {0,    1,     -1,      2,       3,       4,      5,      7,
                           8,    9,     10,      -5,      100,     127,    128,    255,
                           256,  1000,  1024,    1026,    1027,    4000,   65535,  65536,
                           32,   0x80,  0x4000,  0x8000,  INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1};

// Lengths just below, at and above the limits that runOne checks, such as 3999, 4000 and 4001, or
// 1026 and 1027. Selector byte 3 + k picks entry k.
const int32_t kLengths[29] = {9,    10,   11,    320,    640,    641, 1000, 3999, 4000, 4001,
                              4128, 4129, 5100,  5101,   8190,   8191, 1,    2,    4,    5,
                              64,   1026, 1027,  159999, 160000, 160001, 6000, 63, 20};

// Selector byte 1 + k picks entry k, because selector 0 stands for a null array. Entry 0 is
// therefore an empty array, which is not the same as null.
const int32_t kArraySizes[32] = {0,    1,    2,    9,    10,   16,   31,    32,     63,     64,    320,
                                 639,  640,  641,  1000, 1279, 1280, 3999,  4000,   4001,   4128,  4129,
                                 5100, 6000, 8190, 8192, 1026, 1027, 16384, 159999, 160000, 160001};

// Used both as device names and as window titles. The last entry is not valid UTF-8 and holds a
// control character.
const char* const kNames[16] = {
    "",
    "default",
    "Default",
    "DEFAULT",
    "Microphone (USB Audio)",
    "Line In (USB Audio)",
    "Headset Microphone",
    "Speakers (USB Audio)",
    "Headphones (USB Audio)",
    "Microphone (USB Audio Device)",
    "Mic",
    "Hea",
    "Softphone",
    "Main Window",
    "Call - Softphone",
    "\xc3\xa9\xff\x01 caf\xe9",
};

// Includes NaN, both infinities, negative zero and the smallest denormal, which ordinary
// comparisons and range checks treat in special ways.
const float kFloats[16] = {0.0f, 1.0f, 1.8f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           0.2f, 0.5f, 1.5f, 2.2f, 1e30f, -0.0f, 1e-45f, 0.8f, 1.2f};

// Common sampling rates mixed with zero, negative, extreme and in-between values.
const int32_t kRates[16] = {8000, 16000, 32000, 44100, 48000, 0,      -1,    1,
                            8001, 9000,  30001, INT_MAX, INT_MIN, 192000, 11025, 22050};

// No timeout is longer than 40 ms, so a read that has to wait does not slow the fuzzing much.
const int32_t kTimeouts[8] = {0, 1, 2, 3, 5, 10, 20, 40};

// Milliseconds. The 900 ms entry stands far above the rest, and delay() rations the long delay to
// one per input.
const uint32_t kDelays[8] = {0, 1, 3, 10, 30, 60, 120, 900};

const uint32_t kCodes[8] = {0, 1, 2, 4, 6, 7, 11, 32};

const char* opName(Op op) {
    // Must list the names in the order of Op, as the value is the index. The assertion below
    // compares only the number of entries, so two swapped names would go unnoticed.
    static const char* const names[] = {
        "GInit", "GDestroy", "GetVersion", "GDisableCommDevice", "GSetLoglevel", "GSetJittersize",
        "GSetSpeedup", "GUTFTest", "GKeltoSpeexInit", "GKeltoSpeexProcess", "GKeltoSpeexGetObjID",
        "GKeltoSpeexDestroy", "GAudioRecInit", "GAudioRecOpen", "GAudioRecRead", "GAudioRecClose",
        "GAudioRecDevList", "GGetIfInCall", "GAudioPlayInit", "GAudioPlayOpen", "GAudioPlayWrite",
        "GAudioPlayGetSpeedup", "GAudioPlayGetQueue", "GAudioPlayClose", "GAudioPlayDevList",
        "GAudioCheckVolume", "GDefDevIsHeadset", "GUPNP", "GGetUPNPExtIp", "GGetIfIdle",
        "GSetProcessPriority", "GFindWindow", "GShowWindow", "GSetWindowLong", "GSetWindowPos",
        "GMoveWindow", "GSetParent",
        "InFailOpen", "InFailPrepare", "InFailAdd", "InFailStart", "InDelay", "InVanish", "InDeliver",
        "OutFailOpen", "OutFailPrepare", "OutFailWrite", "OutStickBlock", "OutRefuseRate", "OutBlock",
        "OutReleaseBlocked", "OutVanish", "OutRelease", "OutInjectDone", "MixerFault",
        "KernelRefusePriority", "KernelTick", "DesktopFault", "GatewayFault", "Sleep",
    };
    static_assert(sizeof names / sizeof names[0] == size_t(Op::kCount));
    // Values from kCount upwards have no name and must not index the table.
    return op < Op::kCount ? names[size_t(op)] : "?";
}

// Finds an exact match and returns its first index, or -1 when the name is not in the table.
int nameIndex(const std::string& name) {
    for (int i = 0; i < kNameCount; ++i)
        if (name == kNames[i]) return i;
    return -1;
}

// ---- Decoding ----------------------------------------------------------------

namespace {

// Bounds the time one input can take, however long its data is.
constexpr int kMaxOps = 64;

// Reads the input from front to back. It does not own the bytes, so they must outlive it.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    // Past the end each read gives 0, so a call cut off in the middle still gets a full set of
    // arguments and any input is a valid program.
    uint8_t u8() { return pos_ < n_ ? p_[pos_++] : 0; }
    // Low byte first, the order in which Program writes: 78 56 34 12 reads as 0x12345678.
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(u8()) << (8 * i);
        return v;
    }
    bool done() const { return pos_ >= n_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

// A Java array handed to one call, with a copy of its bytes from before the
// call, so that writes outside what the call reports are caught.
struct Arr {
    // Stays null for selector 0; size is then 0 and before is empty.
    jbyteArray a = nullptr;
    int32_t size = 0;
    std::vector<jbyte> before;
};

// The state of one input: its reader, a JNI environment of its own, and what failure messages
// need.
struct Run {
    Reader in;
    Options opt;
    testing::FakeJni jni;
    // Initialised from jni, so it has to be declared after it.
    JNIEnv* env = jni.env();
    // Counts operations from 0 and becomes -1 during teardown, which tells the two apart in a
    // failure message.
    int step = 0;
    bool longDelayUsed = false;
    int longDelayLeft = 0;  // operations until every delay is lifted again
    std::string line;  // the current call, for traces and failures

    Run(const uint8_t* d, size_t n, const Options& o) : in(d, n), opt(o) {}

    // Reports the broken rule with the call that led to it and aborts, which libFuzzer treats as a
    // crash and saves the input. Text beyond 511 characters is cut off.
    [[noreturn]] void fail(const char* fmt, ...) {
        char msg[512];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(msg, sizeof msg, fmt, ap);
        va_end(ap);
        std::fprintf(stderr, "\nfuzz: step %d: %s\nfuzz: broken rule: %s\n", step, line.c_str(), msg);
        std::abort();
    }

    // Has to be called before the native call, once the arguments are decoded. The text is kept
    // even without tracing, because fail() prints it.
    void describe(const char* fmt, ...) {
        char buf[512];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        line = buf;
        // Printed before the call, so that a crash inside it shows the call.
        if (opt.trace) std::fprintf(stderr, "fuzz: %3d %s", step, line.c_str());
    }

    // Completes the line that describe() left open, so with tracing a missing arrow means that the
    // call did not return.
    void result(long long r) {
        if (opt.trace) std::fprintf(stderr, " -> %lld\n", r);
    }

    // ---- argument decoders ----
    int32_t slot() {
        // Bytes 0 to 9 are the valid slots, 10 to 254 cycle through kOddSlots and 0xFF takes the
        // next four bytes. Byte 12 gives entry 2, which is -1, and so does byte 20.
        uint8_t b = in.u8();
        if (b < 10) return b;
        if (b == 0xFF) return int32_t(in.u32());
        return kOddSlots[(b - 10) % 8];
    }
    // Bytes below 32 index the table, 0xFF takes four more bytes, and the rest are small numbers
    // from -96 to 126: byte 178 gives 50.
    int32_t intArg() {
        uint8_t b = in.u8();
        if (b < 32) return kInts[b];
        if (b == 0xFF) return int32_t(in.u32());
        return int32_t(b) - 128;
    }
    int64_t longArg() {
        uint8_t b = in.u8();
        if (b == 0xFF) {
            // Two declarators are evaluated from left to right, so the low word is read first; as
            // arguments of one call their order would be open.
            uint64_t lo = in.u32(), hi = in.u32();
            return int64_t(lo | hi << 32);
        }
        if (b < 32) return kInts[b];
        return int64_t(b) - 128;
    }
    // Picks a length in relation to the array, so it has to follow array(). For a null array the
    // size is 0, and the plus-one and minus-one selectors give 1 and -1.
    int32_t len(const Arr& a) {
        uint8_t b = in.u8();
        switch (b) {
            case kLenExact: return a.size;
            case kLenPlusOne: return a.size + 1;
            case kLenMinusOne: return a.size - 1;
            case 0xFF: return int32_t(in.u32());
            default: {
                // Byte 3 gives the first entry, 9, byte 31 the last one, 20, and byte 32 starts on
                // the special values with 0.
                int idx = b - 3;
                if (idx < 29) return kLengths[idx];
                // Special values beyond the table.
                static const int32_t more[] = {0, -1, INT_MIN, INT_MAX, -640, 160128, 4096, 3998};
                return more[(idx - 29) % 8];
            }
        }
    }
    // Reads a size selector, a content byte and, for name content, a name index. Selectors wrap
    // after 32, so 33 gives the same size as 1.
    Arr array() {
        Arr r;
        uint8_t sel = in.u8();
        uint8_t content = in.u8();
        uint8_t name = 0;
        if (Content(content % 5) == Content::Name) name = in.u8();
        // Returns only after the content bytes were read, so a null array takes up as many bytes
        // of input as any other with the same content.
        if (sel == 0) return r;
        r.size = kArraySizes[(sel - 1) % 32];
        r.a = jni.newArray(size_t(r.size));
        std::vector<jbyte>& b = testing::FakeJni::bytes(r.a);
        switch (Content(content % 5)) {
            case Content::Zero: break;
            case Content::Noise: {
                // Seeded from the full content byte, so two bytes that both select noise still
                // give different data, while the same input always gives the same array.
                uint32_t x = 0x9E3779B9u * (content + 1u);
                for (auto& v : b) {
                    x = x * 1664525u + 1013904223u;
                    // Takes the top byte, since the low bits of such a generator repeat after a
                    // short period.
                    v = jbyte(x >> 24);
                }
                break;
            }
            case Content::Tone:
                for (size_t i = 0; i + 1 < b.size(); i += 2) {
                    // A 440 Hz tone at 8000 Hz with a peak of 8000, written as little-endian
                    // samples. An odd last byte is left alone.
                    auto s = int16_t(8000.0 * std::sin(double(i / 2) * 2.0 * M_PI * 440.0 / 8000.0));
                    b[i] = jbyte(s & 0xFF);
                    b[i + 1] = jbyte((s >> 8) & 0xFF);
                }
                break;
            case Content::FillA: std::fill(b.begin(), b.end(), jbyte('A')); break;
            case Content::Name: {
                const char* s = kNames[name % kNameCount];
                // The name is cut to the array's size and gets no terminator, so the length
                // argument alone tells the library where it ends.
                size_t n = std::min(std::strlen(s), b.size());
                // An empty vector may have a null data pointer, which memcpy must not be given
                // even for 0 bytes.
                if (n) std::memcpy(b.data(), s, n);
                break;
            }
        }
        // Taken after filling, so later differences can only come from the call.
        r.before = b;
        return r;
    }
    float floatArg() {
        uint8_t b = in.u8();
        if (b == 0xFF) {
            uint32_t bits = in.u32();
            float f;
            // Reinterprets the bits, so any float can occur, including NaNs with other payloads.
            std::memcpy(&f, &bits, 4);
            return f;
        }
        return kFloats[b % 16];
    }
    int32_t rate() {
        uint8_t b = in.u8();
        if (b == 0xFF) return int32_t(in.u32());
        return kRates[b % 16];
    }
    int32_t timeout() { return kTimeouts[in.u8() % 8]; }
    // Chooses a delay for the simulated drivers and allows the long one once per input. A second
    // request for it falls back to entry 5, which is 60 ms.
    uint32_t delay() {
        int i = in.u8() % 8;
        if (i == kLongDelay) {
            // One delay past the workers' limits per input, for the next few
            // calls only (a delay holds every later call of its kind).
            if (longDelayUsed) i = 5;
            // Tested before the flag is set on the next line; the other way round, the countdown
            // would never start.
            if (!longDelayUsed) longDelayLeft = 5;
            longDelayUsed = true;
        }
        return kDelays[i];
    }
    uint32_t code() { return kCodes[in.u8() % 8]; }

    // Returns its buffer so that it can stand inside a describe() call. Two arrays in one call
    // need two buffers, or both would show the same text.
    static const char* show(const Arr& a, char* buf, size_t n) {
        if (!a.a)
            std::snprintf(buf, n, "null");
        else
            std::snprintf(buf, n, "byte[%d]", a.size);
        return buf;
    }

    // ---- result rules ----
    void expectIn(long long r, std::initializer_list<long long> allowed) {
        // Returns on the first match; falling through the loop is the failure.
        for (long long v : allowed)
            if (r == v) return;
        fail("result %lld is none of the method's codes", r);
    }
    // Nothing outside [0, written) changed, and no exception left pending.
    void untouchedBeyond(const Arr& a, long long written) {
        if (jni.exceptionPending()) fail("a Java exception is left pending");
        if (!a.a) return;
        const std::vector<jbyte>& now = testing::FakeJni::bytes(a.a);
        // A negative count is treated as 0 and one above the size as the size. Passing 0 therefore
        // demands that the whole array is unchanged.
        size_t from = size_t(std::clamp<long long>(written, 0, a.size));
        for (size_t i = from; i < now.size(); ++i)
            if (now[i] != a.before[i]) fail("array byte %zu written beyond the %lld reported", i, written);
    }
    // For calls without an array, and run again after each operation.
    void noPending() {
        if (jni.exceptionPending()) fail("a Java exception is left pending");
    }

    void runOne(Op op);
};

// Each case decodes its arguments, describes the call, makes it, shows the result and then checks
// it. Arguments are read into variables first, because C++ leaves the order of evaluation inside a
// call open and the bytes must be read in one fixed order.
void Run::runOne(Op op) {
    char b1[32], b2[32];
    JNIEnv* e = env;
    jclass cls = nullptr;
    switch (op) {
        // ---- life cycle and settings ----
        case Op::GInit: {
            int32_t lvl = intArg();
            describe("GInit(0, %d)", lvl);
            jint r = Java_voxlane_Sonorix_GInit(e, cls, 0, lvl);
            result(r);
            expectIn(r, {1});
            break;
        }
        case Op::GDestroy: {
            describe("GDestroy()");
            jint r = Java_voxlane_Sonorix_GDestroy(e, cls);
            result(r);
            expectIn(r, {1});
            // Asked straight away, so a destroy that leaves the call state behind is caught before
            // another operation can change it.
            if (Java_voxlane_Sonorix_GGetIfInCall(e, cls) != 0) fail("in call right after GDestroy");
            break;
        }
        case Op::GetVersion: {
            describe("GetVersion()");
            jint r = Java_voxlane_Sonorix_GetVersion(e, cls);
            result(r);
            expectIn(r, {30});
            break;
        }
        case Op::GDisableCommDevice: {
            describe("GDisableCommDevice()");
            jint r = Java_voxlane_Sonorix_GDisableCommDevice(e, cls);
            result(r);
            expectIn(r, {1});
            break;
        }
        case Op::GSetLoglevel:
        case Op::GSetJittersize:
        case Op::GSetSpeedup: {
            int32_t v = intArg();
            describe("%s(0, %d)", opName(op), v);
            jint r = op == Op::GSetLoglevel     ? Java_voxlane_Sonorix_GSetLoglevel(e, cls, 0, v)
                     : op == Op::GSetJittersize ? Java_voxlane_Sonorix_GSetJittersize(e, cls, 0, v)
                                                : Java_voxlane_Sonorix_GSetSpeedup(e, cls, 0, v);
            result(r);
            // These setters return their argument as it is, also for values such as INT_MIN.
            if (r != v) fail("returns %d, not its argument", r);
            break;
        }
        case Op::GUTFTest: {
            Arr a = array();
            describe("GUTFTest(0, %s)", show(a, b1, sizeof b1));
            jint r = Java_voxlane_Sonorix_GUTFTest(e, cls, 0, a.a);
            result(r);
            expectIn(r, {0, 10});
            // Checked in both directions: an array of 10 bytes or more must give 10, and a null or
            // shorter one must give 0.
            if ((r == 10) != (a.a && a.size >= 10)) fail("10 exactly when the array holds 10 bytes");
            if (r == 10) {
                static const uint8_t want[10] = {0x78, 0xE1, 0xF3, 0xE9, 0xED, 0xF3, 0xFA, 0xD1, 0xBF, 0xBA};
                if (std::memcmp(testing::FakeJni::bytes(a.a).data(), want, 10) != 0) fail("wrong test bytes");
            }
            untouchedBeyond(a, r);
            break;
        }

        // ---- enhancer ----
        case Op::GKeltoSpeexInit: {
            int32_t s = slot(), agcHigh = intArg(), denoise = intArg(), agc = intArg(), echo = intArg(),
                    vad = intArg();
            float gain = floatArg();
            int32_t rate_ = rate(), frame = intArg();
            describe("GKeltoSpeexInit(%d, %d, %d, %d, %d, %d, %g, %d, %d)", s, agcHigh, denoise, agc, echo, vad,
                     double(gain), rate_, frame);
            jint r = Java_voxlane_Sonorix_GKeltoSpeexInit(e, cls, s, agcHigh, denoise, agc, echo, vad, gain,
                                                          rate_, frame);
            result(r);
            // No link to the arguments is checked here; a configure may be accepted or refused.
            expectIn(r, {0, 1});
            break;
        }
        case Op::GKeltoSpeexProcess: {
            int32_t s = slot();
            Arr nearA = array();
            int32_t nearLen = len(nearA);
            Arr farA = array();
            int32_t farLen = len(farA);
            describe("GKeltoSpeexProcess(%d, %s, %d, %s, %d)", s, show(nearA, b1, sizeof b1), nearLen,
                     show(farA, b2, sizeof b2), farLen);
            jint r = Java_voxlane_Sonorix_GKeltoSpeexProcess(e, cls, s, nearA.a, nearLen, farA.a, farLen);
            result(r);
            // An out-of-range length comes back unchanged, negative ones included, and the array
            // must not have been touched.
            if (nearLen < 1 || nearLen > 4000) {
                if (r != nearLen) fail("a length outside 1..4000 is returned as it is");
                untouchedBeyond(nearA, 0);
            } else if (r != -91 && (r < 1 || r > nearLen)) {
                // Zero is not a valid answer either: a block in which nothing was kept is reported
                // as -91.
                fail("neither a kept length in 1..%d nor -91", nearLen);
            } else {
                // On -91 the whole near array must be unchanged. Otherwise bytes up to the
                // reported length may differ and those behind it may not.
                untouchedBeyond(nearA, r > 0 ? r : 0);
            }
            // The far end is input only, whatever the result.
            untouchedBeyond(farA, 0);
            break;
        }
        case Op::GKeltoSpeexGetObjID: {
            int32_t s = slot();
            describe("GKeltoSpeexGetObjID(%d)", s);
            jint r = Java_voxlane_Sonorix_GKeltoSpeexGetObjID(e, cls, s);
            result(r);
            break;
        }
        case Op::GKeltoSpeexDestroy: {
            int32_t s = slot();
            describe("GKeltoSpeexDestroy(%d)", s);
            jint r = Java_voxlane_Sonorix_GKeltoSpeexDestroy(e, cls, s);
            result(r);
            // The cast turns negative slots into large numbers, so a single comparison covers both
            // ends of the range.
            if (r != (uint32_t(s) <= 9u ? 1 : 0)) fail("1 for a slot in 0..9, else 0");
            break;
        }

        // ---- capture ----
        case Op::GAudioRecInit: {
            int32_t s = slot();
            Arr name = array();
            int32_t nameLen = len(name), buf = intArg(), rt = rate();
            describe("GAudioRecInit(%d, %s, %d, %d, %d)", s, show(name, b1, sizeof b1), nameLen, buf, rt);
            jint r = Java_voxlane_Sonorix_GAudioRecInit(e, cls, s, name.a, nameLen, buf, rt);
            result(r);
            expectIn(r, {0, 1, -54});
            untouchedBeyond(name, 0);
            break;
        }
        case Op::GAudioRecOpen: {
            int32_t s = slot();
            describe("GAudioRecOpen(%d)", s);
            jint r = Java_voxlane_Sonorix_GAudioRecOpen(e, cls, s);
            result(r);
            // Besides the fixed codes, two ranges are allowed: -1000 to -2999 and -5000 to -6999.
            bool ok = r == 1 || r == 2 || r == 777 || r == -777 || r == -776 || r == -4000 || r == -399 ||
                      r == -898 || (r <= -1000 && r > -3000) || (r <= -5000 && r > -7000);
            if (!ok) fail("not an open code");
            break;
        }
        case Op::GAudioRecRead: {
            int32_t s = slot();
            Arr a = array();
            int32_t maxBytes = len(a), t = timeout();
            describe("GAudioRecRead(%d, %s, %d, %d)", s, show(a, b1, sizeof b1), maxBytes, t);
            jint r = Java_voxlane_Sonorix_GAudioRecRead(e, cls, s, a.a, maxBytes, t);
            result(r);
            if (r == 0) fail("a read never returns 0");
            if (r > 0) {
                // The smaller limit counts: a request for 160128 bytes may still return at most
                // 160000.
                if (r > std::min(maxBytes, 160000)) fail("more bytes than asked for");
                if (!a.a || r > a.size) fail("reports more bytes than the array holds");
            }
            // A negative result must leave the array as it was.
            untouchedBeyond(a, r > 0 ? r : 0);
            break;
        }
        case Op::GAudioRecClose:
        case Op::GAudioPlayClose: {
            int32_t s = slot();
            describe("%s(%d)", opName(op), s);
            jint r = op == Op::GAudioRecClose ? Java_voxlane_Sonorix_GAudioRecClose(e, cls, s)
                                              : Java_voxlane_Sonorix_GAudioPlayClose(e, cls, s);
            result(r);
            // An invalid slot must give 0. For a valid one, closing playback must give 1, while
            // closing capture may give 1 or 0.
            if (uint32_t(s) > 9u ? r != 0 : op == Op::GAudioPlayClose ? r != 1 : (r != 1 && r != 0))
                fail("wrong close result for the slot");
            break;
        }
        case Op::GAudioRecDevList:
        case Op::GAudioPlayDevList: {
            int32_t s = slot();
            Arr a = array();
            int32_t bl = len(a);
            describe("%s(%d, %s, %d)", opName(op), s, show(a, b1, sizeof b1), bl);
            jint r = op == Op::GAudioRecDevList ? Java_voxlane_Sonorix_GAudioRecDevList(e, cls, s, a.a, bl)
                                                : Java_voxlane_Sonorix_GAudioPlayDevList(e, cls, s, a.a, bl);
            result(r);
            // This code is accepted from the playback list only. For the capture list it falls
            // through to the checks below and fails as a negative count.
            if (r == -52 && op == Op::GAudioPlayDevList) {
                untouchedBeyond(a, 0);
                break;
            }
            // Each UTF-16 unit takes two bytes, so an odd count would mean a character cut in
            // half.
            if (r < 0 || r % 2 != 0) fail("a byte count of UTF-16 units");
            if (r > 0 && (!a.a || r > a.size)) fail("reports more bytes than the array holds");
            if (r > 0 && bl <= 4) fail("a buffer length of 4 or less yields 0");
            untouchedBeyond(a, r);
            break;
        }
        case Op::GGetIfInCall: {
            describe("GGetIfInCall()");
            jint r = Java_voxlane_Sonorix_GGetIfInCall(e, cls);
            result(r);
            expectIn(r, {0, 1});
            break;
        }

        // ---- playback ----
        case Op::GAudioPlayInit: {
            int32_t s = slot();
            Arr name = array();
            int32_t nameLen = len(name), rt = rate(), ch = intArg();
            describe("GAudioPlayInit(%d, %s, %d, %d, %d)", s, show(name, b1, sizeof b1), nameLen, rt, ch);
            jint r = Java_voxlane_Sonorix_GAudioPlayInit(e, cls, s, name.a, nameLen, rt, ch);
            result(r);
            expectIn(r, {0, 1, -51});
            untouchedBeyond(name, 0);
            break;
        }
        case Op::GAudioPlayOpen: {
            int32_t s = slot();
            describe("GAudioPlayOpen(%d)", s);
            jint r = Java_voxlane_Sonorix_GAudioPlayOpen(e, cls, s);
            result(r);
            expectIn(r, {1, 0, 777, -776, -777, -615, -621});
            break;
        }
        case Op::GAudioPlayWrite: {
            int32_t s = slot();
            Arr a = array();
            int32_t l = len(a);
            describe("GAudioPlayWrite(%d, %s, %d)", s, show(a, b1, sizeof b1), l);
            jint r = Java_voxlane_Sonorix_GAudioPlayWrite(e, cls, s, a.a, l);
            result(r);
            expectIn(r, {1, -100, -101, -103, -104, -105, -107, -110, -111, -112, -121});
            // A block may be accepted only with a length of 1 to 3999 that the array really holds.
            // A refusal is not questioned here, as many driver states can cause one.
            if (r == 1 && (l < 1 || l > 3999 || !a.a || a.size < l)) fail("a bad block was queued");
            untouchedBeyond(a, 0);
            break;
        }
        case Op::GAudioPlayGetSpeedup: {
            int32_t s = slot();
            describe("GAudioPlayGetSpeedup(%d)", s);
            jint r = Java_voxlane_Sonorix_GAudioPlayGetSpeedup(e, cls, s);
            result(r);
            expectIn(r, {-1, 0, 1});
            break;
        }
        case Op::GAudioPlayGetQueue: {
            int32_t s = slot();
            describe("GAudioPlayGetQueue(%d)", s);
            jint r = Java_voxlane_Sonorix_GAudioPlayGetQueue(e, cls, s);
            result(r);
            if (r < 0 || r > 90) fail("a queue of %d blocks in a ring of 90", r);
            break;
        }

        // ---- mixer ----
        case Op::GAudioCheckVolume: {
            describe("GAudioCheckVolume()");
            jint r = Java_voxlane_Sonorix_GAudioCheckVolume(e, cls);
            result(r);
            expectIn(r, {1});
            break;
        }
        case Op::GDefDevIsHeadset: {
            describe("GDefDevIsHeadset()");
            jint r = Java_voxlane_Sonorix_GDefDevIsHeadset(e, cls);
            result(r);
            expectIn(r, {1, 0, -1});
            break;
        }

        // ---- network ----
        case Op::GUPNP: {
            int32_t port = intArg(), rel = intArg();
            describe("GUPNP(0, %d, %d)", port, rel);
            jint r = Java_voxlane_Sonorix_GUPNP(e, cls, 0, port, rel);
            result(r);
            // The result is either a port number from 0 to 65535 or one of four negative codes.
            if (!(r >= 0 && r <= 65535) && r != -1 && r != -3 && r != -5 && r != -8)
                fail("neither a port nor a mapping code");
            break;
        }
        case Op::GGetUPNPExtIp: {
            Arr a = array();
            describe("GGetUPNPExtIp(0, %s)", show(a, b1, sizeof b1));
            jint r = Java_voxlane_Sonorix_GGetUPNPExtIp(e, cls, 0, a.a);
            result(r);
            expectIn(r, {64, -1, -2});
            // Success means that the full 64 bytes were written, so it must not be reported for a
            // smaller or null array.
            if (r == 64 && (!a.a || a.size < 64)) fail("64 bytes reported for a shorter array");
            untouchedBeyond(a, r == 64 ? 64 : 0);
            break;
        }

        // ---- desktop ----
        case Op::GGetIfIdle: {
            int32_t secs = intArg();
            describe("GGetIfIdle(0, %d)", secs);
            jint r = Java_voxlane_Sonorix_GGetIfIdle(e, cls, 0, secs);
            result(r);
            expectIn(r, {1, 0, -1});
            break;
        }
        case Op::GSetProcessPriority: {
            int32_t p = intArg();
            describe("GSetProcessPriority(0, %d)", p);
            jint r = Java_voxlane_Sonorix_GSetProcessPriority(e, cls, 0, p);
            result(r);
            expectIn(r, {0, 1});
            break;
        }
        case Op::GFindWindow: {
            Arr t = array();
            int32_t tl = len(t);
            describe("GFindWindow(0, %s, %d)", show(t, b1, sizeof b1), tl);
            jlong r = Java_voxlane_Sonorix_GFindWindow(e, cls, 0, t.a, tl);
            result(r);
            if (r < 0 && r != -4) fail("a handle, 0 or -4");
            // This rule holds whether or not a matching window exists.
            if ((tl < 1 || tl > 1026) && r != 0) fail("a title length outside 1..1026 gives 0");
            untouchedBeyond(t, 0);
            break;
        }
        case Op::GShowWindow:
        case Op::GSetWindowLong:
        case Op::GSetWindowPos:
        case Op::GMoveWindow: {
            Arr t = array();
            int32_t tl = len(t);
            jint r = 0;
            if (op == Op::GShowWindow) {
                int32_t cmd = intArg();
                describe("GShowWindow(0, %s, %d, %d)", show(t, b1, sizeof b1), tl, cmd);
                r = Java_voxlane_Sonorix_GShowWindow(e, cls, 0, t.a, tl, cmd);
                result(r);
                // Unlike the other three window calls, this one may return 2 and never 0.
                expectIn(r, {2, 1, -1, -4, -2, -3});
            } else if (op == Op::GSetWindowLong) {
                int32_t idx = intArg();
                int64_t v = longArg();
                describe("GSetWindowLong(0, %s, %d, %d, %lld)", show(t, b1, sizeof b1), tl, idx, (long long)v);
                r = Java_voxlane_Sonorix_GSetWindowLong(e, cls, 0, t.a, tl, idx, v);
                result(r);
                expectIn(r, {1, 0, -1, -4, -2, -3});
            } else {
                // Read in this order by both calls. The flags byte follows only for GSetWindowPos;
                // for GMoveWindow the same byte would be the next operation.
                int32_t x = intArg(), y = intArg(), w = intArg(), h = intArg();
                if (op == Op::GSetWindowPos) {
                    int32_t fl = intArg();
                    describe("GSetWindowPos(0, %s, %d, %d, %d, %d, %d, %d)", show(t, b1, sizeof b1), tl, x, y, w,
                             h, fl);
                    r = Java_voxlane_Sonorix_GSetWindowPos(e, cls, 0, t.a, tl, x, y, w, h, fl);
                } else {
                    describe("GMoveWindow(0, %s, %d, %d, %d, %d, %d)", show(t, b1, sizeof b1), tl, x, y, w, h);
                    r = Java_voxlane_Sonorix_GMoveWindow(e, cls, 0, t.a, tl, x, y, w, h);
                }
                result(r);
                expectIn(r, {1, 0, -1, -4, -2, -3});
            }
            // -3 is also accepted here, so a bad length does not have to give -1 when that code
            // applies.
            if ((tl < 1 || tl > 1026) && r != -1 && r != -3) fail("a title length outside 1..1026 gives -1");
            untouchedBeyond(t, 0);
            break;
        }
        case Op::GSetParent: {
            Arr c = array();
            int32_t cl = len(c);
            Arr p = array();
            int32_t pl = len(p);
            // The only window call with two arrays, hence the second buffer.
            describe("GSetParent(0, %s, %d, %s, %d)", show(c, b1, sizeof b1), cl, show(p, b2, sizeof b2), pl);
            jint r = Java_voxlane_Sonorix_GSetParent(e, cls, 0, c.a, cl, p.a, pl);
            result(r);
            expectIn(r, {1, 0, -1, -11, -4, -2, -12, -3});
            untouchedBeyond(c, 0);
            untouchedBeyond(p, 0);
            break;
        }

        // ---- faults and time ----
        case Op::InFailOpen: {
            uint8_t id = in.u8();
            // One choice in five is the device number 0xFFFFFFFF, shown as -1 in the trace; the
            // others are devices 0 to 3.
            uint32_t c = code(), dev = id % 5 == 4 ? 0xFFFFFFFFu : id % 5;
            describe("InFailOpen(%d, %u)", int(dev), c);
            simctl::inFailOpen(dev, c);
            result(0);
            break;
        }
        case Op::InFailPrepare:
        case Op::InFailAdd: {
            // Counted from 1 to 45, so the failure can hit the first buffer or one well into a
            // run.
            int nth = 1 + in.u8() % 45;
            uint32_t c = code();
            describe("%s(%d, %u)", opName(op), nth, c);
            if (op == Op::InFailPrepare)
                simctl::inFailPrepare(nth, c);
            else
                simctl::inFailAdd(nth, c);
            result(0);
            break;
        }
        case Op::InFailStart: {
            uint32_t c = code();
            describe("InFailStart(%u)", c);
            simctl::inFailStart(c);
            result(0);
            break;
        }
        case Op::InDelay: {
            int which = in.u8() % 4;
            uint32_t d = delay();
            describe("InDelay(%d, %u ms)", which, d);
            simctl::inDelay(which, d);
            result(0);
            break;
        }
        case Op::InVanish:
        case Op::OutVanish: {
            // Shared by both directions; the index is 0, 1 or 2 and need not match a device that
            // was set up.
            uint32_t idx = in.u8() % 3;
            describe("%s(%u)", opName(op), idx);
            if (op == Op::InVanish)
                simctl::inVanish(idx);
            else
                simctl::outVanish(idx);
            result(0);
            break;
        }
        case Op::InDeliver: {
            // At least one, so the operation always asks for something.
            int n = 1 + in.u8() % 8;
            describe("InDeliver(%d)", n);
            simctl::inDeliver(n);
            result(0);
            break;
        }
        case Op::OutFailOpen: {
            uint8_t id = in.u8();
            uint32_t c = code(), dev = id % 5 == 4 ? 0xFFFFFFFFu : id % 5;
            describe("OutFailOpen(%d, %u)", int(dev), c);
            simctl::outFailOpen(dev, c);
            result(0);
            break;
        }
        case Op::OutFailPrepare:
        case Op::OutFailWrite: {
            int times = 1 + in.u8() % 4;
            uint32_t c = code();
            describe("%s(%d, %u)", opName(op), times, c);
            if (op == Op::OutFailPrepare)
                simctl::outFailPrepare(times, c);
            else
                simctl::outFailWrite(times, c);
            result(0);
            break;
        }
        case Op::OutStickBlock:
            describe("OutStickBlock()");
            simctl::outStickBlock();
            result(0);
            break;
        case Op::OutRefuseRate: {
            bool on = in.u8() & 1;
            describe("OutRefuseRate(%d)", on);
            simctl::outRefuseRate(on);
            result(0);
            break;
        }
        case Op::OutBlock: {
            int which = in.u8() % 3;
            uint32_t d = delay();
            describe("OutBlock(%d, %u ms)", which, d);
            simctl::outBlock(which, d);
            result(0);
            break;
        }
        case Op::OutReleaseBlocked:
            describe("OutReleaseBlocked()");
            simctl::outReleaseBlocked();
            result(0);
            break;
        case Op::OutRelease:
        case Op::OutInjectDone: {
            int n = 1 + in.u8() % 16;
            describe("%s(%d)", opName(op), n);
            if (op == Op::OutRelease)
                simctl::outRelease(n);
            else
                simctl::outInjectDone(n);
            result(0);
            break;
        }
        case Op::MixerFault: {
            uint8_t o = in.u8();
            uint32_t c = code();
            // The top bit chooses between throwing and a plain failure, and the whole byte modulo
            // 9 chooses the operation. Byte 0x85 is 133, so it throws in operation 7.
            bool throws = o & 0x80;
            describe("MixerFault(%d, %u, %s)", o % 9, c, throws ? "throw" : "fail");
            simctl::mixerFault(o % 9, c, throws);
            result(0);
            break;
        }
        case Op::KernelRefusePriority: {
            bool on = in.u8() & 1;
            describe("KernelRefusePriority(%d)", on);
            simctl::kernelRefusePriority(on);
            result(0);
            break;
        }
        case Op::KernelTick: {
            int mode = in.u8() % 3;
            // Values around the 32-bit wrap and on both sides of 10000, where arithmetic on tick
            // differences is most likely to go wrong.
            static const uint32_t ticks[8] = {0, 1, 9999, 10000, 0xFFFFFFFFu, 0xFFFFFF00u, 0x80000000u, 20000};
            // Read in each mode, also for the real clock, so the number of bytes does not depend
            // on the mode.
            uint32_t v = ticks[in.u8() % 8];
            describe("KernelTick(%s, %u)", mode == 0 ? "set" : mode == 1 ? "advance" : "real", v);
            simctl::kernelTick(mode, v);
            result(0);
            break;
        }
        case Op::DesktopFault:
        case Op::GatewayFault: {
            // The full byte is passed on, and the simulator decides what it means.
            int which = in.u8();
            describe("%s(%d)", opName(op), which);
            if (op == Op::DesktopFault)
                simctl::desktopFault(which);
            else
                simctl::gatewayFault(which);
            result(0);
            break;
        }
        case Op::Sleep: {
            // At most 15 ms: enough for the worker threads to move on, short enough for 64 such
            // steps to end within a second.
            int ms = in.u8() % 16;
            describe("Sleep(%d)", ms);
            usleep(useconds_t(ms) * 1000);
            result(0);
            break;
        }
        case Op::kCount: break;
    }
    // Applies to faults and pauses as well as to native calls.
    noPending();
}

// The number of threads when the current input started, which teardown compares with.
int g_baseThreads = 0;
// What this process has run, printed at exit.
uint64_t g_inputs = 0, g_calls = 0, g_faults = 0;

// The settings are global to the process and the fuzzed calls change them. Without this reset an
// input's behaviour would depend on the one before it, and a saved input might not fail again when
// run alone.
void resetSettings() {
    g_settings.logLevel.store(1);
    g_settings.jitterSize.store(3);
    g_settings.speedUp.store(1);
    g_settings.useCommunicationDevice.store(true);
    g_settings.priorityClass.store(-1);
}

// Brings the library back to a loaded state: every object destroyed, no
// port mapper, the settings at their defaults, the simulated drivers quiet.
void teardown(Run& run) {
    run.step = -1;
    run.line = "teardown";
    // Lifts the injected delays and blocks first, as GDestroy might otherwise wait on a driver
    // that is still held.
    simctl::releaseAll();
    JNIEnv* e = run.env;
    if (Java_voxlane_Sonorix_GDestroy(e, nullptr) != 1) run.fail("GDestroy did not return 1");
    if (Java_voxlane_Sonorix_GGetIfInCall(e, nullptr) != 0) run.fail("in call after GDestroy");
    // The process-wide port mapper: GGetUPNPExtIp tells whether one exists.
    jbyteArray ip = run.jni.newArray(64);
    // The answer 64 means that a mapper exists. Only then is a release needed, and the release
    // must remove it.
    if (Java_voxlane_Sonorix_GGetUPNPExtIp(e, nullptr, 0, ip) == 64) {
        simctl::gatewayFault(-1);  // a healthy gateway for the release
        Java_voxlane_Sonorix_GUPNP(e, nullptr, 0, 5060, 1);
        // After the release the same question must give -1, the answer when there is no mapper.
        if (Java_voxlane_Sonorix_GGetUPNPExtIp(e, nullptr, 0, ip) != -1) run.fail("the mapper outlived release");
    }
    run.noPending();
    // Waits up to 5000 ms and returns a text naming what is still active; an empty text means that
    // all is quiet.
    std::string left = simctl::quiet(5000);
    if (!left.empty()) run.fail("after GDestroy the drivers are not quiet: %s", left.c_str());
    // Every thread a close started ends once the drivers have returned.
    int threads = simctl::threadCount();
    // Threads end a little after the drivers do, so the count is polled every 2 ms, for about 5
    // seconds at most, before it is called a leak.
    for (int waited = 0; threads > g_baseThreads && waited < 5000; waited += 2) {
        usleep(2000);
        threads = simctl::threadCount();
    }
    if (threads > g_baseThreads) run.fail("%d threads still running 5 s after the drivers went quiet", threads - g_baseThreads);
    // The simulator's records are dropped only after the checks above, which still depend on them,
    // and after the library's threads have ended.
    simctl::forgetClosed();
    simctl::resetAll();
    resetSettings();
}

}  // namespace

// Meant to be called once per process; a second call would register a second report at exit.
void initOnce() {
    std::atexit([] {
        std::fprintf(stderr, "fuzz: %llu inputs, %llu native calls, %llu injected faults or pauses\n",
                     (unsigned long long)g_inputs, (unsigned long long)g_calls, (unsigned long long)g_faults);
    });
    // The log (written while the log level is above 4) goes to the working
    // directory, as in the library; the tests run in a folder of their own.
    simctl::resetAll();
    // ThreadSanitizer starts a thread of its own at a program's first thread:
    // before the first input counts the threads it began with.
    std::thread([] {}).join();
}

// Runs one input from setup to teardown. The library and the simulator live on between inputs, so
// each run relies on the previous teardown having completed.
void runProgram(const uint8_t* data, size_t size, const Options& options) {
    // The previous input's teardown left no thread of the library behind.
    g_baseThreads = simctl::threadCount();
    ++g_inputs;
    // A new Run per input means that no array, counter or pending exception carries over.
    auto run = std::make_unique<Run>(data, size, options);
    simctl::Setup s{};
    // Two header bytes describe the simulated machine. A first byte of 0xC9 means one input
    // device, two output devices, input pace 0 and output pace 3.
    uint8_t a = run->in.u8(), b = run->in.u8();
    s.inDevices = a & 3;
    s.outDevices = (a >> 2) & 3;
    s.inPace = (a >> 4) & 3;
    s.outPace = (a >> 6) & 3;
    s.mixers = b & 3;
    s.windows = (b >> 2) & 1;
    simctl::setup(s);
    if (options.trace)
        std::fprintf(stderr, "fuzz: setup in=%d out=%d inPace=%d outPace=%d mixers=%d windows=%d\n", s.inDevices,
                     s.outDevices, s.inPace, s.outPace, s.mixers, s.windows);
    // Ends with the data or after 64 operations. An empty input still goes through setup and
    // teardown.
    while (!run->in.done() && run->step < kMaxOps) {
        // The modulo makes each byte a valid operation. There are 60 of them, so byte 61 selects
        // operation 1 again. Adding one changes the meaning of saved inputs.
        auto op = Op(run->in.u8() % uint8_t(Op::kCount));
        (int(op) < kMethodCount ? g_calls : g_faults)++;
        run->runOne(op);
        run->step++;
        // The countdown also runs for the operation that set the delay. It starts at 5, so the
        // delays are lifted after four further operations.
        if (run->longDelayLeft > 0 && --run->longDelayLeft == 0) simctl::releaseAll();
    }
    teardown(*run);
}

// ---- Program builder ---------------------------------------------------------

Program& Program::setup(uint8_t inDevices, uint8_t outDevices, uint8_t inPace, uint8_t outPace, uint8_t mixers,
                        uint8_t windows) {
    // Packs the fields at the positions where runProgram reads them. Values too large for their
    // bits are cut: 5 input devices become 1.
    out_.push_back(uint8_t((inDevices & 3) | (outDevices & 3) << 2 | (inPace & 3) << 4 | (outPace & 3) << 6));
    out_.push_back(uint8_t((mixers & 3) | (windows & 1) << 2));
    return *this;
}

Program& Program::op(Op o) { return byte(uint8_t(o)); }

// Uses one byte where the decoder has one and otherwise 0xFF with four bytes. Slot -1 is entry 2
// of the table and becomes byte 12.
Program& Program::slot(int32_t s) {
    if (s >= 0 && s < 10) return byte(uint8_t(s));
    for (int i = 0; i < 8; ++i)
        if (kOddSlots[i] == s) return byte(uint8_t(10 + i));
    byte(0xFF);
    // Converting to unsigned before the shift gives negative slots a well-defined bit pattern,
    // sent low byte first.
    for (int k = 0; k < 4; ++k) byte(uint8_t(uint32_t(s) >> (8 * k)));
    return *this;
}

// The inverse of intArg. The one-byte forms also suit longArg, but the five-byte form does not,
// because longArg reads eight bytes after 0xFF.
Program& Program::i(int32_t v) {
    for (int k = 0; k < 32; ++k)
        if (kInts[k] == v) return byte(uint8_t(k));
    // The range is -96 to 126. Lower values would collide with the table indexes, and 127 would
    // become the escape byte 0xFF; it is found in the table instead.
    if (v >= 32 - 128 && v <= 0xFE - 128) return byte(uint8_t(v + 128));
    byte(0xFF);
    for (int k = 0; k < 4; ++k) byte(uint8_t(uint32_t(v) >> (8 * k)));
    return *this;
}

// Writes a selector as it is, for the lengths that depend on the array, such as kLenExact.
Program& Program::len(uint8_t selector) { return byte(selector); }

// For a fixed length that does not depend on the array. 4000 is entry 8 and becomes byte 11; a
// length outside the table takes five bytes, also when the decoder has a special value for it.
Program& Program::lenValue(int32_t v) {
    for (int k = 0; k < 29; ++k)
        if (kLengths[k] == v) return byte(uint8_t(3 + k));
    byte(0xFF);
    for (int k = 0; k < 4; ++k) byte(uint8_t(uint32_t(v) >> (8 * k)));
    return *this;
}

// Two bytes, because the decoder reads the content byte even when the selector means null.
Program& Program::nullArray() { return byte(0).byte(0); }

// The size must be in kArraySizes, since the format has no escape for other sizes. Size 0 writes
// selector 1, an empty array.
Program& Program::array(int32_t size, Content c, uint8_t nameIdx) {
    int sel = -1;
    for (int k = 0; k < 32; ++k)
        if (kArraySizes[k] == size) sel = k + 1;
    if (sel < 0) std::abort();  // only table sizes can be written
    byte(uint8_t(sel)).byte(uint8_t(c));
    // The decoder reads a name index only for this content, so writing it for another one would
    // shift all bytes that follow.
    if (c == Content::Name) byte(nameIdx);
    return *this;
}

// Compares bits instead of values: NaN is not equal to itself, and -0.0 equals 0.0. This way they
// are found as entries 4 and 12.
Program& Program::f(float v) {
    for (int k = 0; k < 16; ++k)
        if (std::memcmp(&kFloats[k], &v, 4) == 0) return byte(uint8_t(k));
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    byte(0xFF);
    for (int k = 0; k < 4; ++k) byte(uint8_t(bits >> (8 * k)));
    return *this;
}

// The same scheme as f(): 11025 is entry 14 and takes one byte, an unlisted rate takes five.
Program& Program::rate(int32_t r) {
    for (int k = 0; k < 16; ++k)
        if (kRates[k] == r) return byte(uint8_t(k));
    byte(0xFF);
    for (int k = 0; k < 4; ++k) byte(uint8_t(uint32_t(r) >> (8 * k)));
    return *this;
}

// The decoder knows table values only, so any other timeout is a mistake in the calling test and
// aborts instead of being rounded.
Program& Program::timeout(int32_t ms) {
    for (int k = 0; k < 8; ++k)
        if (kTimeouts[k] == ms) return byte(uint8_t(k));
    std::abort();
}

// Appends without any check and returns the program itself, so that calls can be chained.
Program& Program::byte(uint8_t b) {
    out_.push_back(b);
    return *this;
}

}  // namespace sonorix::fuzz
