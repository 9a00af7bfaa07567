// Simulated wave-output driver for tests: scripted devices, one driver thread
// per open device that plays the written blocks in order at a chosen pace and
// delivers WOM_OPEN / WOM_DONE / WOM_CLOSE, and injectable faults.
//
// Open, reset and close never wait for the driver thread: their notifications
// are queued and delivered later, as a real driver may do. Only the calls
// scripted to block (blockReset, blockUnprepare, blockClose) wait, and
// releaseBlocked() or reset() ends such a wait at once.
//
// Headers are shared with the application without a lock, so the driver
// changes a header's dwFlags only through atomic operations.
//
// With no script the device list comes from SONORIX_SIM_WAVEOUT (names
// separated by '|') and the pace from SONORIX_SIM_WAVEOUT_PACE ("hold",
// "instant" or a real-time scale factor such as "1" or "20"); that lets a JVM
// run against the simulated backend.
//
// In the strict winmm mode (platform/sim/sim_strict.h) every notification is
// sent where winmm sends it, from the call or driver thread that causes it,
// the rules of winmm's callbacks are checked, and the application's
// notifications pass through a device thread, as on the Win32 backend; the
// delivery counters then count what the application got.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/sim_strict.h"
#include "platform/wave.h"

namespace sonorix::sim {

class SimWaveOut : public platform::WaveOut {
public:
    static constexpr uint32_t kForever = 0xFFFFFFFFu;

    SimWaveOut();
    ~SimWaveOut() override;

    // ---- The driver ---------------------------------------------------------
    uint32_t numDevs() override;
    uint32_t devCapsA(uint32_t id, char (&name)[platform::kPnameLen]) override;
    uint32_t devCapsW(uint32_t id, char16_t (&name)[platform::kPnameLen]) override;
    uint32_t devSupport(platform::WaveHandle h, uint32_t* support) override;
    uint32_t open(platform::WaveHandle* out, uint32_t id, const platform::WaveFormat& format,
                  platform::WaveCallback callback, uintptr_t instance, uint32_t flags) override;
    uint32_t prepareHeader(platform::WaveHandle h, platform::WaveHeader* hdr) override;
    uint32_t unprepareHeader(platform::WaveHandle h, platform::WaveHeader* hdr) override;
    uint32_t write(platform::WaveHandle h, platform::WaveHeader* hdr) override;
    uint32_t reset(platform::WaveHandle h) override;
    uint32_t close(platform::WaveHandle h) override;
    uint32_t setPlaybackRate(platform::WaveHandle h, uint32_t rate) override;
    uint32_t getVolume(platform::WaveHandle h, uint32_t* volume) override;
    uint32_t setVolume(platform::WaveHandle h, uint32_t volume) override;

    // ---- Script -------------------------------------------------------------
    // Devices 0..n-1 by product name (UTF-8; the 8-bit and UTF-16 names are
    // both derived from it, cut to 31 characters).
    void setDevices(std::vector<std::string> names);
    // The device the wave mapper opens, plain and with the communication flag
    // (indices into the script; both 0 by default).
    void setDefaultDevice(uint32_t index);
    void setCommunicationDevice(uint32_t index);
    // The scripted device disappears: it leaves the list (later ids move up),
    // opens of it fail, and its open streams stop playing and refuse
    // prepare and write with MMSYSERR_NODRIVER.
    void vanish(uint32_t index);

    // Pace of every driver thread. Hold: nothing plays until release().
    // Instant: a block is done as soon as the driver thread sees it.
    // RealTime: a block lasts its bytes / nAvgBytesPerSec seconds, divided by
    // scale and by the playback rate the device was set to.
    void holdPlayback();
    void playInstantly();
    void playRealTime(double scale);
    // Hold: lets that many more blocks finish (in write order, any stream).
    void release(int blocks);
    // Waits until every queued notification has been delivered and, in the
    // Hold and Instant paces, no block is due to finish. False on time-out.
    bool waitQuiet(uint32_t timeoutMs = 5000);
    // The write call itself finishes the block and calls back before it
    // returns, as some drivers do.
    void setDoneInsideWrite(bool on);

    // The strict winmm mode, on or off until reset() (which goes back to
    // what SONORIX_SIM_STRICT says).
    void setStrictWinmm(bool on);
    bool strictWinmm();

    // ---- Faults -------------------------------------------------------------
    // Opens of this id (as requested, WAVE_MAPPER included) fail with code.
    void failOpen(uint32_t id, uint32_t code = platform::MMSYSERR_ALLOCATED);
    // Opens whose flags contain all of these bits fail with code.
    void failOpenWithFlags(uint32_t flags, uint32_t code = platform::MMSYSERR_ALLOCATED);
    // The next `times` prepares / writes fail with code (-1: all of them).
    void failPrepare(uint32_t code, int times = 1);
    void failWrite(uint32_t code, int times = 1);
    // The next written block plays (its WOM_DONE is sent) but the driver keeps
    // it: no WHDR_DONE, and unprepare answers WAVERR_STILLPLAYING for good.
    void stickNextBlock();
    // setPlaybackRate answers MMSYSERR_NOTSUPPORTED.
    void refuseRate(bool refuse);
    // The call waits this long (kForever: until released) before acting.
    void blockReset(uint32_t ms);
    void blockUnprepare(uint32_t ms);
    void blockClose(uint32_t ms);
    void releaseBlocked();
    // n WOM_DONE for no block on the newest open stream.
    void injectDone(int n);

    // ---- Observation --------------------------------------------------------
    struct OpenCall {
        uint32_t id;
        uint32_t flags;
        platform::WaveFormat format;
        uint32_t result;
        int device;  // script index opened, -1 when the open failed
    };
    std::vector<OpenCall> openCalls();
    std::vector<uint32_t> rateCalls();
    struct Counters {
        int writes = 0;         // accepted writes
        int played = 0;         // blocks the driver finished by playing
        int doneDelivered = 0;  // WOM_DONE callbacks returned
        int openDelivered = 0;
        int closeDelivered = 0;
        int resets = 0;
        int unprepares = 0;
        int closes = 0;         // successful closes
        int openStreams = 0;    // streams open now
        int blockedNow = 0;     // calls waiting in a blockReset/Unprepare/Close fault
        int crossDevice = 0;    // headers prepared or written while another device holds them
        int staleCalls = 0;     // calls on a handle that was open once and is closed now
        int64_t bytesWritten = 0;
    };
    Counters counters();
    // Waits until pred(counters) holds; false on time-out.
    bool waitUntil(const std::function<bool(const Counters&)>& pred, uint32_t timeoutMs = 5000);
    // The bytes of the newest accepted write.
    std::vector<uint8_t> lastWritten();
    // Playback rate of the newest open stream (65536 = normal).
    uint32_t currentRate();

    // Releases blocked calls, closes every open stream (their blocks come
    // back done and WOM_CLOSE is sent), waits briefly for delivery, and goes
    // back to the initial script.
    void reset();
    // Drops the closed streams whose driver threads have ended, so that a
    // long run does not keep every stream it ever opened. Only for a caller
    // that knows no worker can still call with their handles: a handle is a
    // stream's address and may be handed out again afterwards.
    void forgetClosed();

private:
    struct Stream;
    struct Device {
        std::string name;
        bool present = true;
    };
    struct OpenRule {
        bool byId;
        uint32_t key;
        uint32_t code;
    };
    enum class Pace { Hold, Instant, RealTime };

    std::shared_ptr<Stream> find(platform::WaveHandle h);  // open streams only
    int deviceIndex(uint32_t id);                        // present device of an id, -1 none
    void finishHead(Stream& s);
    bool heldElsewhere(Stream& self, platform::WaveHeader* h);
    // Queued for the driver thread; in strict mode sent at once, from the
    // calling thread, with m_ held.
    void post(Stream& s, uint32_t msg, uintptr_t param);
    uint32_t openStream(platform::WaveHandle* out, uint32_t id, const platform::WaveFormat& format,
                        platform::WaveCallback callback, uintptr_t instance, uint32_t flags, strict::Seen* seen);
    uint32_t closeStream(platform::WaveHandle h);
    void driverLoop(std::shared_ptr<Stream> s);
    bool waitBlocked(std::unique_lock<std::mutex>& lk, uint32_t ms);
    void notifyAll();
    bool quiet();
    void loadDefaults();

    std::mutex m_;
    std::condition_variable changed_;  // quiet state and blocked calls
    std::vector<Device> devices_;
    uint32_t defaultDevice_ = 0;
    uint32_t commDevice_ = 0;
    Pace pace_ = Pace::Hold;
    double scale_ = 1.0;
    int credits_ = 0;
    bool doneInsideWrite_ = false;
    std::vector<OpenRule> openRules_;
    uint32_t prepareCode_ = 0;
    int prepareFails_ = 0;
    uint32_t writeCode_ = 0;
    int writeFails_ = 0;
    bool stickNext_ = false;
    bool refuseRate_ = false;
    uint32_t resetDelay_ = 0;
    uint32_t unprepareDelay_ = 0;
    uint32_t closeDelay_ = 0;
    uint64_t releaseGen_ = 0;
    std::vector<OpenCall> openCalls_;
    std::vector<uint32_t> rateCalls_;
    Counters counters_;
    std::vector<uint8_t> lastWritten_;
    // Every stream ever opened stays allocated: a handle that a stale worker
    // still uses must keep answering (with MMSYSERR_INVALHANDLE once closed).
    std::vector<std::shared_ptr<Stream>> streams_;
    bool strict_ = false;
    std::vector<std::unique_ptr<strict::Seen>> seen_;  // until reset()
};

}  // namespace sonorix::sim
