// The fuzzer's hold on the simulated machine: its setup from the first
// bytes of an input, the faults an input injects, and the teardown that
// brings every simulated service back to a fresh state between inputs.
#pragma once

#include <cstdint>
#include <string>

namespace sonorix::fuzz::simctl {

// Names of the scripted devices and windows (the decoder's name table
// refers to them, so that names given by Java can match).
extern const char* const kInNames[3];
extern const char* const kOutNames[3];
extern const char* const kWindowTitles[3];

struct Setup {
    uint8_t inDevices;   // 0..3
    uint8_t outDevices;  // 0..3
    uint8_t inPace;      // 0 manual, 1 fast, 2 5 ms, 3 20 ms
    uint8_t outPace;     // 0 hold, 1 instant, 2 real time x20, 3 real time
    uint8_t mixers;      // 0 none, 1 extreme levels, 2 middle levels
    uint8_t windows;     // 0 none, else the scripted windows
};

void setup(const Setup& s);

// Capture driver faults.
void inFailOpen(uint32_t id, uint32_t code);
void inFailPrepare(int nth, uint32_t code);
void inFailAdd(int nth, uint32_t code);
void inFailStart(uint32_t code);
void inDelay(int which, uint32_t ms);  // 0 open, 1 reset, 2 unprepare, 3 close
void inVanish(uint32_t index);
void inDeliver(int blocks);

// Playback driver faults.
void outFailOpen(uint32_t id, uint32_t code);
void outFailPrepare(int times, uint32_t code);
void outFailWrite(int times, uint32_t code);
void outStickBlock();
void outRefuseRate(bool on);
void outBlock(int which, uint32_t ms);  // 0 reset, 1 unprepare, 2 close
void outReleaseBlocked();
void outVanish(uint32_t index);
void outRelease(int blocks);
void outInjectDone(int n);

void mixerFault(int op, uint32_t code, bool throws);
void kernelRefusePriority(bool on);
void kernelTick(int mode, uint32_t value);  // 0 set, 1 advance, 2 real
void desktopFault(int which);
void gatewayFault(int which);

// Ends every injected delay and block so that closes proceed.
void releaseAll();
// Waits (bounded) until the simulated drivers are quiet: every device
// handle closed, every driver thread ended. Empty when so, else what is left.
std::string quiet(uint32_t timeoutMs);
// Every simulated service back to a fresh simulation.
void resetAll();
// The drivers drop what they keep of closed devices. Only once no thread of
// the library can still call with their handles.
void forgetClosed();
// Threads of this process now (from /proc/self/task).
int threadCount();

}  // namespace sonorix::fuzz::simctl
