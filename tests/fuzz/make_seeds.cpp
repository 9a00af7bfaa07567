// Writes the seed corpus: meaningful call sequences, written as calls with
// the Program builder. Regenerate after a change of the input language:
//   out/b/tests/fuzz/sonorix_fuzz_make_seeds tests/fuzz/corpus
#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_program.h"

using namespace sonorix::fuzz;

namespace {

// The index byte that follows Content::Name. The string has to be in kNames: for one that is not,
// nameIndex returns -1 and the cast makes it 255.
uint8_t name(const char* n) { return uint8_t(nameIndex(n)); }

// ---- small call helpers ----
Program& recInit(Program& p, int slot, const char* dev, int buf = 640, int rate = 8000) {
    // The name sits in a 64-byte array and the length covers the name alone, so "default" goes in
    // with length 7. The encoding has no tags, so these chained calls must keep the order in which
    // the operation takes its arguments.
    return p.op(Op::GAudioRecInit).slot(slot).array(64, Content::Name, name(dev)).lenValue(int32_t(std::string(dev).size()))
        .i(buf).rate(rate);
}
Program& read(Program& p, int slot, int size = 640, int timeout = 40) {
    // The exact length makes size both the array size and the length argument. Seeds that want the
    // two to differ write the operation out themselves.
    return p.op(Op::GAudioRecRead).slot(slot).array(size, Content::Zero).len(kLenExact).timeout(timeout);
}
Program& playInit(Program& p, int slot, const char* dev, int rate = 8000, int channels = 1) {
    return p.op(Op::GAudioPlayInit).slot(slot).array(64, Content::Name, name(dev))
        .lenValue(int32_t(std::string(dev).size())).rate(rate).i(channels);
}
Program& write(Program& p, int slot, int size = 640) {
    return p.op(Op::GAudioPlayWrite).slot(slot).array(size, Content::Tone).len(kLenExact);
}
Program& speexInit(Program& p, int slot, int echo, int vad, int rate = 8000, int frame = 0) {
    // The first three ints and the float are fixed at 1, 1, 0 and 1.0. A seed that needs others
    // spells out the whole operation.
    return p.op(Op::GKeltoSpeexInit).slot(slot).i(1).i(1).i(0).i(echo).i(vad).f(1.0f).rate(rate).i(frame);
}
Program& process(Program& p, int slot, int nearSize, int farSize) {
    p.op(Op::GKeltoSpeexProcess).slot(slot).array(nearSize, Content::Tone).len(kLenExact);
    // A negative farSize stands for a null far array. Its length selector is still written,
    // because leaving it out would shift the bytes that follow.
    if (farSize < 0) return p.nullArray().len(kLenExact);
    return p.array(farSize, Content::Noise).len(kLenExact);
}
Program& title(Program& p, const char* t) {
    // Writes no opcode, so the caller puts op() first. That lets GSetParent take two titles in a
    // row.
    return p.array(64, Content::Name, name(t)).lenValue(int32_t(std::string(t).size()));
}

// file becomes the name of the corpus file, and make appends the program's bytes to the builder it
// is given.
struct Seed {
    const char* file;
    std::function<void(Program&)> make;
};

// Each entry calls setup first, since an input begins with the setup bytes. The lambdas run only
// from main, so the name table they look up is initialised by then.
const std::vector<Seed> kSeeds = {
    {"call_full",
     [](Program& p) {
         // An ordinary call from start to end: two devices each way, fast capture and instant
         // playback, so the rounds below need little real time.
         p.setup(2, 2, 1, 1, 1, 1);
         p.op(Op::GInit).i(1);
         recInit(p, 0, "default");
         p.op(Op::GAudioRecOpen).slot(0);
         speexInit(p, 0, 1, 0);
         playInit(p, 0, "default");
         p.op(Op::GAudioPlayOpen).slot(0);
         // Each round reads, processes and writes 640 bytes on slot 0. The blocks are not passed
         // along: each array is described in the input itself, so write sends a fresh tone and not
         // the captured bytes.
         for (int k = 0; k < 4; ++k) {
             read(p, 0);
             process(p, 0, 640, 640);
             write(p, 0);
         }
         p.op(Op::GAudioPlayGetQueue).slot(0).op(Op::GAudioPlayGetSpeedup).slot(0).op(Op::GGetIfInCall);
         p.op(Op::GAudioRecClose).slot(0).op(Op::GAudioPlayClose).slot(0).op(Op::GKeltoSpeexDestroy).slot(0);
         // Asked a second time now that both devices are closed. The query above ran while they
         // were open.
         p.op(Op::GGetIfInCall).op(Op::GDestroy);
     }},
    {"capture_by_name",
     [](Program& p) {
         // Three capture devices at a 5 ms pace and no playback device at all.
         p.setup(3, 0, 2, 0, 0, 0);
         p.op(Op::GAudioRecDevList).slot(0).array(8192, Content::Zero).lenValue(8190);
         // Not the scripted name letter for letter: the simulated device is called "Microphone
         // (USB Audio)".
         recInit(p, 1, "Microphone (USB Audio Device)");
         p.op(Op::GAudioRecOpen).slot(1);
         read(p, 1, 1000, 20);
         // Asks for 250 buffers of 640 bytes within 40 ms, at a pace of 5 ms a block.
         read(p, 1, 160000, 40);
         p.op(Op::GAudioRecOpen).slot(1);  // 777: already capturing
         recInit(p, 1, "Mic", 320, 16000);  // running format differs: 0
         // The second close finds the slot already closed.
         p.op(Op::GAudioRecClose).slot(1).op(Op::GAudioRecClose).slot(1);
         recInit(p, 2, "DEFAULT");
         p.op(Op::GAudioRecOpen).slot(2);
         read(p, 2, 640, 10);
         p.op(Op::GAudioRecClose).slot(2);
     }},
    {"lengths_enhancer",
     [](Program& p) {
         // No devices, as the enhancer works on arrays alone. The calls go through lengths that
         // are zero, negative, too long for the array or without an array.
         p.setup(0, 0, 0, 0, 0, 0);
         speexInit(p, 3, 1, 1);
         p.op(Op::GKeltoSpeexProcess).slot(3).array(640, Content::Tone).lenValue(0).nullArray().len(kLenExact);
         p.op(Op::GKeltoSpeexProcess).slot(3).array(640, Content::Tone).lenValue(-1).nullArray().len(kLenExact);
         p.op(Op::GKeltoSpeexProcess).slot(3).array(4001, Content::Tone).lenValue(4001).nullArray().len(kLenExact);
         // The array has 640 bytes and the length says 641, one past its end.
         p.op(Op::GKeltoSpeexProcess).slot(3).array(640, Content::Tone).len(kLenPlusOne).nullArray().len(kLenExact);
         p.op(Op::GKeltoSpeexProcess).slot(3).nullArray().lenValue(640).nullArray().len(kLenExact);
         // The near side is valid here, so it is the far side that is wrong: 320 bytes with a
         // claimed length of 4129.
         p.op(Op::GKeltoSpeexProcess).slot(3).array(1000, Content::Tone).len(kLenExact).array(320, Content::Noise)
             .lenValue(4129);
         p.op(Op::GKeltoSpeexProcess).slot(3).array(4000, Content::Noise).len(kLenExact).nullArray().lenValue(640);
         // A length below the array size: 300 of 320 bytes.
         p.op(Op::GKeltoSpeexProcess).slot(3).array(320, Content::Tone).lenValue(300).nullArray().len(kLenExact);
         speexInit(p, 3, 0, 0, 0, 0);        // a rate of 0
         speexInit(p, 3, 1, 1, -1, 20);
         speexInit(p, 3, 1, 0, 48000, 4001);
         // 4000 and 4128 are each one less than the 4001 and 4129 tried above.
         process(p, 3, 4000, 4128);
         // Written out because speexInit cannot turn off its first two flags or change the float.
         p.op(Op::GKeltoSpeexInit).slot(3).i(0).i(0).i(0).i(0).i(0).f(-1.0f).rate(8000).i(0);  // all off
         // Slot 10 is the first one outside 0..9. It is destroyed while slot 3 is still alive, and
         // slot 3 only afterwards.
         p.op(Op::GKeltoSpeexGetObjID).slot(3).op(Op::GKeltoSpeexDestroy).slot(10).op(Op::GKeltoSpeexDestroy).slot(3);
         p.op(Op::GKeltoSpeexGetObjID).slot(-1);
     }},
    {"lengths_capture_playback",
     [](Program& p) {
         // Opens real streams first, so that the bad lengths below reach a running capture and a
         // running playback as well as the init calls.
         p.setup(1, 1, 1, 1, 0, 0);
         recInit(p, 0, "default");
         p.op(Op::GAudioRecOpen).slot(0);
         p.op(Op::GAudioRecRead).slot(0).array(640, Content::Zero).lenValue(9).timeout(0);
         // The array holds 10 bytes while the length claims 160001, one more than the largest read
         // in capture_by_name.
         p.op(Op::GAudioRecRead).slot(0).array(10, Content::Zero).lenValue(160001).timeout(20);
         p.op(Op::GAudioRecRead).slot(0).nullArray().lenValue(640).timeout(20);
         // One more than 639 is 640, so the length looks ordinary and only the array is a byte
         // short.
         p.op(Op::GAudioRecRead).slot(0).array(639, Content::Zero).len(kLenPlusOne).timeout(20);
         p.op(Op::GAudioRecRead).slot(0).array(640, Content::Zero).lenValue(INT_MIN).timeout(2);
         p.op(Op::GAudioRecInit).slot(0).array(6000, Content::FillA).len(kLenExact).i(640).rate(8000);
         p.op(Op::GAudioRecInit).slot(0).nullArray().lenValue(5100).i(640).rate(8000);
         p.op(Op::GAudioRecDevList).slot(0).array(16, Content::Zero).lenValue(4);
         // The same 16-byte array as above, now with a length of 8190 in place of 4.
         p.op(Op::GAudioRecDevList).slot(0).array(16, Content::Zero).lenValue(8190);
         p.op(Op::GAudioRecDevList).slot(0).nullArray().lenValue(8190);
         playInit(p, 0, "default", 8000, 0);
         p.op(Op::GAudioPlayOpen).slot(0);
         p.op(Op::GAudioPlayWrite).slot(0).array(4000, Content::Tone).len(kLenExact);
         // An odd byte count, one below the 4000 just written.
         p.op(Op::GAudioPlayWrite).slot(0).array(3999, Content::Tone).len(kLenExact);
         p.op(Op::GAudioPlayWrite).slot(0).array(640, Content::Tone).lenValue(0);
         p.op(Op::GAudioPlayWrite).slot(0).array(640, Content::Tone).len(kLenPlusOne);
         p.op(Op::GAudioPlayWrite).slot(0).nullArray().lenValue(640);
         p.op(Op::GAudioPlayDevList).slot(0).array(10, Content::Zero).lenValue(1000);
         p.op(Op::GAudioPlayDevList).slot(0).nullArray().lenValue(8190);
         p.op(Op::GAudioPlayInit).slot(0).array(6000, Content::FillA).len(kLenExact).rate(INT_MIN).i(-1);
         // This method takes an array and no length, so the next opcode follows the array
         // directly.
         p.op(Op::GUTFTest).array(9, Content::Zero).op(Op::GUTFTest).array(16, Content::FillA)
             .op(Op::GUTFTest).nullArray();
     }},
    {"slots_outside",
     [](Program& p) {
         // Devices exist in both directions, so a call here does not fail merely for want of one.
         p.setup(1, 1, 1, 1, 0, 0);
         recInit(p, 12, "default");
         p.op(Op::GAudioRecOpen).slot(-3);
         read(p, 10);
         p.op(Op::GAudioRecClose).slot(12).op(Op::GAudioRecClose).slot(-1).op(Op::GGetIfInCall);
         // Slots 0 and 9 are the two ends of the valid range. No init or open in this seed names
         // either of them.
         p.op(Op::GAudioRecClose).slot(0).op(Op::GAudioRecClose).slot(9);
         playInit(p, INT_MIN, "default");
         p.op(Op::GAudioPlayOpen).slot(INT_MAX);
         write(p, 1000000);
         p.op(Op::GAudioPlayClose).slot(10).op(Op::GAudioPlayGetQueue).slot(-1).op(Op::GAudioPlayClose).slot(0);
         p.op(Op::GKeltoSpeexInit).slot(255).i(0).i(1).i(0).i(0).i(0).f(0.0f).rate(16000).i(0);
         p.op(Op::GKeltoSpeexDestroy).slot(-1).op(Op::GKeltoSpeexDestroy).slot(0);
     }},
    {"capture_faults",
     [](Program& p) {
         // Two capture devices and no playback. The faults move through the stages of an open in
         // turn: open, prepare, add and start.
         p.setup(2, 0, 1, 0, 0, 0);
         p.op(Op::GSetLoglevel).i(5);
         // Code bytes index kCodes: 0 clears, 1 -> 1, 2 -> 2, 3 -> 4 (allocated).
         p.op(Op::InFailOpen).byte(4).byte(2);  // the mapper
         p.op(Op::InFailOpen).byte(0).byte(3);  // device 0
         recInit(p, 0, "default");
         p.op(Op::GAudioRecOpen).slot(0);  // the mapper and device 0 fail: -2000 - r
         p.op(Op::GAudioRecClose).slot(0);
         // The faults on the mapper and device 0 are still in force, so with device 1 added there
         // is nothing left to open.
         p.op(Op::InFailOpen).byte(1).byte(3);
         recInit(p, 0, "default");
         p.op(Op::GAudioRecOpen).slot(0);  // nothing opens: -1000 - r
         // Clears all three open faults. Without this the next open would fail before it got to a
         // prepare.
         p.op(Op::InFailOpen).byte(4).byte(0).op(Op::InFailOpen).byte(0).byte(0).op(Op::InFailOpen).byte(1).byte(0);
         p.op(Op::InFailPrepare).byte(1).byte(1);  // the 2nd prepare: -4000
         // This open meets the failing prepare. The repeat after it has no fault ahead and
         // provides the capture for the read.
         p.op(Op::GAudioRecOpen).slot(0);
         p.op(Op::GAudioRecOpen).slot(0);
         read(p, 0);
         p.op(Op::GAudioRecClose).slot(0);
         p.op(Op::InFailAdd).byte(3).byte(1);  // the 4th add: three blocks are enough
         recInit(p, 1, "Line In (USB Audio)");
         p.op(Op::GAudioRecOpen).slot(1);  // runs on 3 blocks
         read(p, 1, 640, 40);
         p.op(Op::GAudioRecClose).slot(1);
         p.op(Op::InFailStart).byte(1);
         recInit(p, 1, "Line In (USB Audio)");
         p.op(Op::GAudioRecOpen).slot(1);  // the start fails: -5001 or -6001
         // A start fault has no call count, so it lasts until a code of 0 lifts it.
         p.op(Op::InFailStart).byte(0);
         p.op(Op::GAudioRecOpen).slot(1);
         p.op(Op::InFailPrepare).byte(44).byte(1);  // a requeue fails: the callback reopens
         read(p, 1, 640, 40);
         read(p, 1, 640, 40);
         p.op(Op::InVanish).byte(0);
         read(p, 1, 640, 40);
         p.op(Op::GAudioRecClose).slot(1);
     }},
    {"capture_hung_close",
     [](Program& p) {
         // Fast capture on one device, so that blocks are flowing when the slow close begins.
         p.setup(1, 0, 1, 0, 0, 0);
         recInit(p, 4, "Microphone (USB Audio)");
         p.op(Op::GAudioRecOpen).slot(4);
         read(p, 4);
         p.op(Op::InDelay).byte(1).byte(7);  // a reset past its 800 ms limit
         p.op(Op::InDelay).byte(2).byte(4);
         p.op(Op::GAudioRecClose).slot(4);
         p.op(Op::GGetIfInCall);
         // Uses the slot again right after the slow close. The delays on reset and unprepare have
         // not been lifted and apply to this capture too.
         recInit(p, 4, "Microphone (USB Audio)");
         p.op(Op::GAudioRecOpen).slot(4);
         read(p, 4);
         p.op(Op::InDelay).byte(3).byte(5);
         // Destroys with the capture still open, so the delayed close happens as part of GDestroy.
         p.op(Op::GDestroy);
     }},
    {"playback_faults",
     [](Program& p) {
         // Playback is held: written blocks stay queued until OutRelease, which keeps the queue
         // under the seed's control.
         p.setup(0, 2, 0, 0, 0, 0);
         p.op(Op::OutFailOpen).byte(4).byte(2);
         playInit(p, 2, "default");
         p.op(Op::GAudioPlayOpen).slot(2);
         p.op(Op::GAudioPlayClose).slot(2);
         playInit(p, 2, "Headphones (USB Audio Device)");
         p.op(Op::GAudioPlayOpen).slot(2);
         write(p, 2);
         p.op(Op::OutFailWrite).byte(0).byte(1);
         write(p, 2);  // -111, reopened
         p.op(Op::OutFailPrepare).byte(0).byte(1);
         write(p, 2);  // -110, reopened
         p.op(Op::OutStickBlock);
         // The first of these six blocks is the one that sticks, and the other five are written
         // after it.
         for (int k = 0; k < 6; ++k) write(p, 2);
         p.op(Op::OutRelease).byte(15);
         p.op(Op::OutInjectDone).byte(3);
         p.op(Op::GAudioPlayGetQueue).slot(2);
         // Index 1 is the headphones, the device this slot asked for, so the two writes below
         // follow its loss.
         p.op(Op::OutVanish).byte(1);
         write(p, 2);
         write(p, 2);
         p.op(Op::GAudioPlayClose).slot(2);
     }},
    {"playback_speedup",
     [](Program& p) {
         // Held playback and a set tick: neither the queue nor the clock moves unless an operation
         // moves it.
         p.setup(0, 1, 0, 0, 0, 0);
         p.op(Op::GSetJittersize).i(0);
         playInit(p, 0, "default");
         p.op(Op::GAudioPlayOpen).slot(0);
         p.op(Op::KernelTick).byte(0).byte(7);  // a fixed tick ...
         // Hands over 20 * 320 = 6400 bytes with no time passing and no block coming back.
         for (int k = 0; k < 20; ++k) write(p, 0, 320);
         p.op(Op::KernelTick).byte(1).byte(7);  // ... then 20 s later
         write(p, 0, 320);
         p.op(Op::GAudioPlayGetSpeedup).slot(0);
         // Returns queued blocks, so that the next write finds a shorter queue than the one
         // before.
         p.op(Op::OutRelease).byte(15).op(Op::OutRelease).byte(15);
         write(p, 0, 320);
         // From here the driver refuses rate changes, while GSetSpeedup and further writes go on.
         p.op(Op::OutRefuseRate).byte(1);
         p.op(Op::GSetSpeedup).i(0);
         for (int k = 0; k < 4; ++k) write(p, 0, 320);
         p.op(Op::GAudioPlayGetSpeedup).slot(0);
         p.op(Op::OutBlock).byte(2).byte(7);  // a close past its limit
         p.op(Op::GAudioPlayClose).slot(0);
         // Back to the real tick. The value byte is not used in this mode but is still written as
         // the second argument.
         p.op(Op::KernelTick).byte(2).byte(0);
     }},
    {"destroy_mid_call",
     [](Program& p) {
         // Playback runs at 20 times real time, so blocks are still coming back while the library
         // is torn down.
         p.setup(2, 2, 1, 2, 0, 0);
         // Slots 1 and 2 both ask for the same capture device, and all three slots for the same
         // playback device.
         for (int s = 0; s < 3; ++s) {
             recInit(p, s, s == 0 ? "default" : "Line In (USB Audio)");
             p.op(Op::GAudioRecOpen).slot(s);
             playInit(p, s, "Speakers (USB Audio)");
             p.op(Op::GAudioPlayOpen).slot(s);
             speexInit(p, s, 1, 1);
         }
         read(p, 1);
         write(p, 2);
         p.op(Op::GSetProcessPriority).i(128);
         // Three captures, three playbacks and three enhancers are open at this point.
         p.op(Op::GDestroy).op(Op::GGetIfInCall);
         // Starts again after the destroy, with a slot that had been in use, and then destroys a
         // second time with that capture running.
         recInit(p, 0, "default");
         p.op(Op::GAudioRecOpen).slot(0);
         read(p, 0);
         p.op(Op::GDestroy);
     }},
    {"close_guard_tick",
     [](Program& p) {
         p.setup(1, 0, 1, 0, 0, 0);
         p.op(Op::KernelTick).byte(0).byte(5);  // just below the wrap
         recInit(p, 3, "default");
         p.op(Op::GAudioRecOpen).slot(3);
         // With the tick fixed, no time passes between the open and the two closes, as the
         // library's clock sees it.
         p.op(Op::GAudioRecClose).slot(3).op(Op::GAudioRecClose).slot(3);
         // Moves the tick while the slot is closed, so the next round starts from another time
         // than the last close.
         p.op(Op::KernelTick).byte(0).byte(4);
         recInit(p, 3, "default");
         p.op(Op::GAudioRecOpen).slot(3);
         read(p, 3, 640, 2);
         p.op(Op::GAudioRecClose).slot(3);
         p.op(Op::KernelTick).byte(2).byte(0);
     }},
    {"desktop_windows",
     [](Program& p) {
         // Nonzero windows byte: the three scripted titles exist, and two of them contain
         // "Softphone".
         p.setup(0, 0, 0, 0, 0, 1);
         p.op(Op::GFindWindow);
         title(p, "Softphone");
         p.op(Op::GFindWindow).array(1027, Content::FillA).len(kLenExact);
         p.op(Op::GFindWindow).array(1026, Content::FillA).len(kLenExact);
         p.op(Op::GFindWindow).nullArray().lenValue(9);
         p.op(Op::GFindWindow).array(9, Content::Zero).len(kLenExact);
         p.op(Op::GShowWindow);
         title(p, "Main Window").i(0);
         // The name fills 9 of the 10 bytes and the length says 11, one past the array.
         p.op(Op::GShowWindow).array(10, Content::Name, name("Softphone")).len(kLenPlusOne).i(5);
         p.op(Op::GSetWindowLong);
         title(p, "Softphone").i(-16).i(0x4000);
         p.op(Op::GSetWindowPos);
         title(p, "Call - Softphone").i(10).i(10).i(640).i(-1).i(64);
         p.op(Op::GMoveWindow);
         title(p, "Softphone").i(INT_MIN).i(INT_MAX).i(0).i(0);
         p.op(Op::GSetParent);
         title(p, "Call - Softphone");
         title(p, "Main Window");
         p.op(Op::GSetParent);
         title(p, "Call - Softphone");
         // The second title is null with length 0, unlike the valid pair just before.
         p.nullArray().lenValue(0);
         p.op(Op::GSetParent);
         title(p, "Softphone");
         p.array(1027, Content::FillA).len(kLenExact);
         // The fault is not cleared in this seed, so the idle queries below run with it as well.
         p.op(Op::DesktopFault).byte(1);
         p.op(Op::GShowWindow);
         title(p, "Softphone").i(1);
         p.op(Op::GGetIfIdle).i(5).op(Op::GGetIfIdle).i(-1);
         p.op(Op::DesktopFault).byte(2);
         p.op(Op::GGetIfIdle).i(0);
     }},
    {"upnp",
     [](Program& p) {
         p.setup(0, 0, 0, 0, 0, 0);
         // Asks for the external address before a GUPNP call has been made.
         p.op(Op::GGetUPNPExtIp);
         p.array(64, Content::Zero);
         p.op(Op::GUPNP).i(65535).i(0);
         p.op(Op::GGetUPNPExtIp);
         p.array(64, Content::Zero);
         p.op(Op::GGetUPNPExtIp);
         // One byte less than the 64 used above. The call after it passes no array at all.
         p.array(63, Content::FillA);
         p.op(Op::GGetUPNPExtIp);
         p.nullArray();
         p.op(Op::GatewayFault).byte(1);
         // One above 65535, the largest port number. The next GUPNP call tries -1.
         p.op(Op::GUPNP).i(65536).i(0);
         p.op(Op::GatewayFault).byte(3);
         p.op(Op::GUPNP).i(-1).i(1);
         p.op(Op::GGetUPNPExtIp);
         p.array(64, Content::Zero);
     }},
    {"mixer_settings",
     [](Program& p) {
         // Mixer kind 1, whose extreme levels are the ones the volume check changes.
         p.setup(1, 1, 0, 0, 1, 0);
         p.op(Op::GAudioCheckVolume).op(Op::GDefDevIsHeadset);
         p.op(Op::MixerFault).byte(0x86).byte(0);  // reads throw
         p.op(Op::GAudioCheckVolume);
         p.op(Op::MixerFault).byte(1).byte(2);
         p.op(Op::GAudioCheckVolume).op(Op::GDefDevIsHeadset);
         p.op(Op::GInit).i(7).op(Op::GSetLoglevel).i(4).op(Op::GSetJittersize).i(7);
         p.op(Op::GSetJittersize).i(-1).op(Op::GSetSpeedup).i(INT_MIN).op(Op::GDisableCommDevice);
         p.op(Op::KernelRefusePriority).byte(1);
         // Asked twice while the kernel refuses, so the repeat follows a refusal.
         p.op(Op::GSetProcessPriority).i(128).op(Op::GSetProcessPriority).i(128);
         p.op(Op::GSetProcessPriority).i(32);
         // The second destroy finds the library already shut down.
         p.op(Op::GetVersion).op(Op::GDestroy).op(Op::GDestroy);
     }},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    // Each seed gets a new Program, so no bytes carry over. The first failure ends the run, and
    // the files written before it stay.
    for (const Seed& s : kSeeds) {
        Program p;
        s.make(p);
        std::string path = std::string(argv[1]) + "/" + s.file;
        // Binary mode keeps the bytes as they are on platforms that translate line ends. An
        // existing file is replaced, but OUTDIR must exist, because a stream creates no
        // directories.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(p.bytes().data()), std::streamsize(p.bytes().size()));
        // Also catches a failed open: the stream stays in its failed state and the write does
        // nothing.
        if (!out) {
            std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("make_seeds: %zu seeds\n", kSeeds.size());
    return 0;
}
