// Simulated wave-input driver for tests: scripted devices with 8-bit and
// UTF-16 product names, one driver thread per open handle that fills queued
// blocks in order (a test-chosen pattern and pace) and notifies the callback
// with WIM_OPEN, WIM_DATA and WIM_CLOSE, and injectable faults.
//
// Like a real driver it never waits for a callback to return: reset, close
// and open act at once (or after their injected delay) even while the driver
// thread is inside the application's callback, so a callback may close and
// reopen its own device. A handle stays a valid argument after close (calls
// then answer MMSYSERR_INVALHANDLE), and WIM_CLOSE is the last callback a
// handle ever makes.
//
// In the strict winmm mode (platform/sim/sim_strict.h) it notifies where
// winmm does instead, checks winmm's callback rules, and passes the
// application's notifications through a device thread, as the Win32 backend
// does; the observations below then count what the application got.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/sim_strict.h"
#include "platform/wave.h"

namespace sonorix::sim {

struct SimInDevice {
    SimInDevice(std::string n8, std::u16string n16 = {}, uint32_t err = 0)
        : name8(std::move(n8)), name16(std::move(n16)), capsError(err) {}
    SimInDevice(const char* n8) : SimInDevice(std::string(n8)) {}

    std::string name8;      // the 8-bit product name (at most 31 bytes are reported)
    std::u16string name16;  // the UTF-16 product name; empty: name8 widened byte by byte
    uint32_t capsError;     // non-zero: both capability queries fail with it
};

class SimWaveIn : public platform::WaveIn {
public:
    static constexpr uint32_t kManual = 0xFFFFFFFFu;  // pace: blocks only on deliver()
    static constexpr uint32_t kAnyFlags = 0xFFFFFFFFu;

    // One block of the driver's stream: seq counts every block this
    // simulation has filled, on any handle.
    using Pattern = std::function<void(uint64_t seq, char* data, uint32_t len)>;

    struct OpenCall {
        uint32_t id;      // as asked (WAVE_MAPPER for the mapper)
        uint32_t flags;
        uint32_t result;
        int32_t device;   // the device index it opened, -1 when it failed
    };

    SimWaveIn();
    ~SimWaveIn() override;

    // ---- Script ----
    void setDevices(std::vector<SimInDevice> devices);
    // What the wave mapper opens, without and with the communication flag.
    void setDefaultDevice(uint32_t index);
    void setCommunicationDevice(uint32_t index);
    // Removes the device from the list (later ids move down). Its open
    // handles lose their driver: every queued block comes back done (one
    // WIM_DATA each) and prepare, add and start answer MMSYSERR_NODRIVER.
    void vanish(uint32_t index);

    // Milliseconds between two filled blocks on each started handle; 0 fills
    // as fast as blocks are queued; kManual (the default) only on deliver().
    void setPace(uint32_t ms);
    // Default: every byte of block seq is uint8_t(seq), its first 8 bytes the
    // sequence number (little-endian) when the block holds them.
    void setPattern(Pattern p);
    // Lets the most recently opened handle fill n more blocks and waits until
    // their callbacks have returned; returns how many did within the limit.
    int deliver(int n, uint32_t timeoutMs = 3000);

    // The strict winmm mode, on or off until reset() (which goes back to
    // what SONORIX_SIM_STRICT says). Without device threads the
    // application's callback goes to the driver as it is, as a backend
    // without them would hand it.
    void setStrictWinmm(bool on, bool deviceThreads = true);
    bool strictWinmm();

    // ---- Faults ----
    // open of `id` (a device index or WAVE_MAPPER) with `flags` (kAnyFlags:
    // any) answers `code`; 0 removes the fault.
    void failOpen(uint32_t id, uint32_t code, uint32_t flags = kAnyFlags);
    // The n-th call from now (1: the next) answers `code`, once.
    void failPrepareOnCall(int n, uint32_t code);
    void failAddOnCall(int n, uint32_t code);
    // Every start answers `code` (0: starts work again).
    void failStart(uint32_t code);
    // Each such call blocks for ms before it acts (0: no delay). The driver
    // thread goes on meanwhile. reset() cuts a delay short.
    void delayOpen(uint32_t ms);
    void delayReset(uint32_t ms);
    void delayUnprepare(uint32_t ms);
    void delayClose(uint32_t ms);

    // ---- Observation ----
    std::vector<OpenCall> opens();
    int prepareCalls();
    int addCalls();
    int unprepareCalls();
    int resetCalls();
    int closeCalls();
    int startCalls();
    int openHandles();    // opened and not closed
    int heldBlocks();     // queued on open handles, not yet done
    int driverThreads();  // driver threads still running
    int callbacksRunning();
    uint64_t blocksFilled();
    // Waits until every handle is closed, every driver thread has ended and
    // no delayed call is under way; false when the limit passed first.
    bool quiesce(uint32_t timeoutMs);

    // Back to a fresh simulation: cuts delays short, closes every handle
    // still open (its driver still sends WIM_CLOSE), waits for the driver
    // threads (bounded) and clears the script, the faults and the counters.
    void reset();

    // ---- platform::WaveIn ----
    uint32_t numDevs() override;
    uint32_t devCapsA(uint32_t id, char (&name)[platform::kPnameLen]) override;
    uint32_t devCapsW(uint32_t id, char16_t (&name)[platform::kPnameLen]) override;
    uint32_t open(platform::WaveHandle* out, uint32_t id, const platform::WaveFormat& format,
                  platform::WaveCallback callback, uintptr_t instance, uint32_t flags) override;
    uint32_t prepareHeader(platform::WaveHandle h, platform::WaveHeader* hdr) override;
    uint32_t unprepareHeader(platform::WaveHandle h, platform::WaveHeader* hdr) override;
    uint32_t addBuffer(platform::WaveHandle h, platform::WaveHeader* hdr) override;
    uint32_t start(platform::WaveHandle h) override;
    uint32_t reset(platform::WaveHandle h) override;
    uint32_t close(platform::WaveHandle h) override;

    struct Handle;  // one open device (internal)

private:
    using Lock = std::unique_lock<std::mutex>;

    void resetScript();  // m_ held
    // Sleeps ms unless reset() comes first; m_ held on entry and exit.
    void delay(Lock& lk, uint32_t ms);
    std::shared_ptr<Handle> find(platform::WaveHandle h);  // m_ held
    void driverLoop(std::shared_ptr<Handle> d);
    void fill(Handle& d);  // m_ held
    uint32_t openDevice(platform::WaveHandle* out, uint32_t id, const platform::WaveFormat& format,
                        platform::WaveCallback callback, uintptr_t instance, uint32_t flags, bool strict,
                        strict::Seen* seen);
    uint32_t closeDevice(platform::WaveHandle h);
    // Strict mode, m_ held: a notification from the calling thread.
    void notifyHere(Handle& d, uint32_t msg, platform::WaveHeader* hdr);
    void flushReturned(Handle& d);  // the same for every block handed back
    bool strictQuiet();  // m_ held: every notification the driver sent has reached the application

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<SimInDevice> devices_;
    std::vector<uint64_t> deviceUids_;  // identity of each listed device
    uint64_t nextUid_ = 0;
    uint32_t defaultDevice_ = 0;
    int64_t commDevice_ = -1;  // -1: the default device
    uint32_t pace_ = kManual;
    Pattern pattern_;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> openFaults_;
    int prepareFailAt_ = 0, addFailAt_ = 0;
    uint32_t prepareFailCode_ = 0, addFailCode_ = 0, startFail_ = 0;
    uint32_t openDelay_ = 0, resetDelay_ = 0, unprepareDelay_ = 0, closeDelay_ = 0;
    uint64_t generation_ = 0;  // bumped by reset(): ends delays
    int delaysRunning_ = 0;

    std::map<uintptr_t, std::shared_ptr<Handle>> handles_;  // closed ones too, until reset()
    uintptr_t nextHandle_ = 0x51000;
    std::shared_ptr<Handle> latest_;
    std::vector<OpenCall> opens_;
    int prepares_ = 0, adds_ = 0, unprepares_ = 0, resets_ = 0, closes_ = 0, starts_ = 0;
    int threads_ = 0, inCallback_ = 0;
    uint64_t seq_ = 0;
    bool strict_ = false;
    bool deviceThreads_ = true;
    std::vector<std::unique_ptr<strict::Seen>> seen_;  // until reset()
};

}  // namespace sonorix::sim
