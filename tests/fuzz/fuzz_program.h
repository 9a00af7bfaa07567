// The boundary fuzzer's input language. An input is a short program: a
// setup of the simulated machine, then a sequence of operations, each an
// opcode byte followed by its arguments. An operation is either one of the
// 37 native methods (called with a JNI environment of our own) or a driver
// fault injected into the simulated services. Arguments are small selectors
// that pick interesting values (slots in and outside 0..9, lengths that are
// exact, off by one, negative or huge, null, short and long arrays) with an
// escape to raw 32-bit values, so that random bytes and hand-written seeds
// both decode to meaningful calls. A missing byte reads as 0.
//
// The Program builder writes the same encoding; the seed corpus is made
// with it (make_seeds), so seeds are written as calls, not as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sonorix::fuzz {

// ---- Operations -------------------------------------------------------------
enum class Op : uint8_t {
    // The 37 native methods, in the order of voxlane.Sonorix.
    GInit, GDestroy, GetVersion, GDisableCommDevice, GSetLoglevel, GSetJittersize, GSetSpeedup,
    GUTFTest,
    GKeltoSpeexInit, GKeltoSpeexProcess, GKeltoSpeexGetObjID, GKeltoSpeexDestroy,
    GAudioRecInit, GAudioRecOpen, GAudioRecRead, GAudioRecClose, GAudioRecDevList, GGetIfInCall,
    GAudioPlayInit, GAudioPlayOpen, GAudioPlayWrite, GAudioPlayGetSpeedup, GAudioPlayGetQueue,
    GAudioPlayClose, GAudioPlayDevList,
    GAudioCheckVolume, GDefDevIsHeadset,
    GUPNP, GGetUPNPExtIp,
    GGetIfIdle, GSetProcessPriority, GFindWindow, GShowWindow, GSetWindowLong, GSetWindowPos,
    GMoveWindow, GSetParent,
    // Driver faults and the passage of time, interleaved with the calls.
    InFailOpen,       // device id selector, error code
    InFailPrepare,    // n-th call from now, error code
    InFailAdd,        // n-th call from now, error code
    InFailStart,      // error code (0: starts work again)
    InDelay,          // which call (open, reset, unprepare, close), delay selector
    InVanish,         // device index
    InDeliver,        // blocks
    OutFailOpen,      // device id selector, error code
    OutFailPrepare,   // times, error code
    OutFailWrite,     // times, error code
    OutStickBlock,    // the next written block stays with the driver
    OutRefuseRate,    // on/off
    OutBlock,         // which call (reset, unprepare, close), delay selector
    OutReleaseBlocked,
    OutVanish,        // device index
    OutRelease,       // blocks (held pace)
    OutInjectDone,    // count
    MixerFault,       // operation, failure code or throw
    KernelRefusePriority,  // on/off
    KernelTick,       // tick selector: set / advance / real
    DesktopFault,     // fail / throw / idle time
    GatewayFault,     // which fault
    Sleep,            // milliseconds (0..15)
    kCount
};
constexpr int kMethodCount = int(Op::InFailOpen);
static_assert(kMethodCount == 37, "voxlane.Sonorix has 37 native methods");

const char* opName(Op op);

// ---- Value tables (shared by the decoder and the builder) -------------------
// Selector byte for a slot: 0..9 as they are, 10..17 the values below, 0xFF
// a raw 32-bit value.
extern const int32_t kOddSlots[8];
// Selector byte for an int: < 32 the table, 0xFF raw, else byte - 128.
extern const int32_t kInts[32];
// Selector byte for a length relative to its array: 0 exact, 1 exact+1,
// 2 exact-1, 3.. the table (index byte - 3), 0xFF raw.
extern const int32_t kLengths[29];
// Array size selector: 0 null, else kArraySizes[(byte-1) % n].
extern const int32_t kArraySizes[32];
// Array content selector: see Content.
enum class Content : uint8_t { Zero, Noise, Tone, FillA, Name };  // Name: + name index byte
extern const char* const kNames[16];
constexpr int kNameCount = 16;
// Floats: < 16 the table, 0xFF raw.
extern const float kFloats[16];
// Sample rates: < 16 the table, 0xFF raw.
extern const int32_t kRates[16];
// Read time-outs in ms (kept short so a run stays fast).
extern const int32_t kTimeouts[8];
// Injected delays in ms: short ones, and one past the close workers' limits.
extern const uint32_t kDelays[8];
constexpr int kLongDelay = 7;  // index of the delay past the 800 ms limits
// Driver error codes; 0 clears the fault.
extern const uint32_t kCodes[8];

// ---- Running an input --------------------------------------------------------
struct Options {
    bool trace = false;  // one line per operation and its result on stderr
};

// Once per process: a scratch working directory for the log, the simulated
// backend.
void initOnce();
// Runs one program from setup to teardown and checks every result it sees.
// A broken rule aborts (the fuzzer reports the input).
void runProgram(const uint8_t* data, size_t size, const Options& options);

// ---- Writing programs ---------------------------------------------------------
class Program {
public:
    // The setup: devices and paces of the simulated machine.
    Program& setup(uint8_t inDevices, uint8_t outDevices, uint8_t inPace, uint8_t outPace,
                   uint8_t mixers, uint8_t windows);

    Program& op(Op o);
    Program& slot(int32_t s);
    Program& i(int32_t v);          // int selector (table value, small or raw)
    Program& len(uint8_t selector); // kLenExact etc. or 3 + table index
    Program& lenValue(int32_t v);   // a table length or a raw one
    Program& nullArray();
    Program& array(int32_t size, Content c, uint8_t nameIndex = 0);
    Program& f(float v);
    Program& rate(int32_t r);
    Program& timeout(int32_t ms);
    Program& byte(uint8_t b);

    const std::vector<uint8_t>& bytes() const { return out_; }

private:
    std::vector<uint8_t> out_;
};
constexpr uint8_t kLenExact = 0, kLenPlusOne = 1, kLenMinusOne = 2;

int nameIndex(const std::string& name);  // index in kNames, or -1

}  // namespace sonorix::fuzz
