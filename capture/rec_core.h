// The state of one recorder that the driver, the close workers and readers
// share. It is reference-counted: the AudioRec that Java names holds one
// reference, the driver holds one per open device (from waveInOpen until its
// WIM_CLOSE notification), and every close worker holds one for its run. So
// a worker abandoned after its time-out, or a driver that still holds blocks
// after a reset that never returned, keeps the store, the lock and the event
// alive; whoever finishes last frees them. The blocks live in a ring record
// of their own, held the same way by the device it is lent to, so a device
// that still holds its blocks never shares a header with the next one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "device/WaveBlock.h"
#include "device/close.h"
#include "device/lifecycle.h"
#include "device/ring.h"
#include "device/state.h"
#include "platform/kernel.h"
#include "platform/wave.h"
#include "platform/thread_safety.h"

namespace sonorix::capture {

constexpr int32_t kRingBlocks = 40;
constexpr int32_t kNameBytes = 5120;
constexpr int32_t kNameMax = 5100;
constexpr int32_t kStoreBytes = 160128;
constexpr int32_t kStoreLimit = 159999;  // the store never holds more
constexpr int32_t kReadMax = 160000;     // one read returns at most this
constexpr int32_t kReadMin = 10;         // a read asks for at least this
constexpr int32_t kReadBufBytes = 160128;

enum class BlockMode { Finished, Free };

// Close-worker wait limits (ms). A recorder unprepares at most 40 blocks, a
// player 90: the player's unprepare gets longer. A recorder's unprepare
// worker that overran goes on resetting and unpreparing: a device that
// refused the close hands its blocks back sooner, and the close hand-off
// then closes it.
constexpr device::CloseLimits kCloseLimits{.resetMs = 800, .unprepareMs = 1500, .closeMs = 800, .stopLateUnprepare = false};
// How long close waits for a callback still working on the ring.
constexpr uint32_t kRingQuietWait = 250;
// How long a Java thread's open waits for another open or close of the same
// recorder to end.
constexpr uint32_t kLifecycleWait = device::kLifecycleWaitMs;

// Owns one data-ready event handle: closed when the last holder lets go, so a
// reader or callback that took a holder before close removed the event never
// waits on, sets or resets a closed handle.
struct EventOwner {
    platform::EventHandle handle = nullptr;
    explicit EventOwner(platform::EventHandle h) : handle(h) {}
    ~EventOwner();
    EventOwner(const EventOwner&) = delete;
    EventOwner& operator=(const EventOwner&) = delete;
};

class RecorderCore;

// One ring of blocks, lent to one device at a time.
using CaptureRing = device::BlockRing<kRingBlocks>;

// Resets every block; a fault on one is logged and the others go on.
void resetRing(CaptureRing& ring);

// The driver's reference to the core and to the ring lent to the device: the
// instance value of one open device, deleted by that device's WIM_CLOSE (its
// last notification).
// A callback holds the link (and so the core and the ring) for its whole run:
// on winmm the WIM_CLOSE comes on the thread that closes, and may drop the
// device's hold while a data callback still runs on the driver's thread.
struct DriverLink {
    DriverLink(std::shared_ptr<RecorderCore> c, std::shared_ptr<CaptureRing> r) noexcept
        : core(std::move(c)), ring(r.get()), ringHold(std::move(r)) {}
    std::shared_ptr<RecorderCore> core;
    CaptureRing* ring;
    device::RingHold ringHold;
    // The device's hold (dropped at WIM_CLOSE) and one per running callback.
    std::atomic<int> holds{1};
    void hold() noexcept { holds.fetch_add(1, std::memory_order_acq_rel); }
    void release() noexcept {
        if (holds.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
};

class RecorderCore final : public std::enable_shared_from_this<RecorderCore>, private device::LifecycleGate::Closer {
public:
    RecorderCore();

    int32_t init(const char* name, int32_t nameLength, int32_t bufferSize, int32_t sampleRate);
    // Waits (bounded) for an open or close of another thread to end.
    int32_t open();
    int32_t read(char* dst, int32_t maxBytes, int32_t timeoutMs);
    // Never waits: while another thread opens or closes the recorder, the
    // close is left to that thread, which runs it as soon as it is done.
    void close();
    // Close and open again, from the driver's thread after a failed requeue.
    // Only when this close is the one that stops the device: a recorder that
    // another thread is opening or closing, or has closed, is left to it.
    int32_t reopen();

    // On the current ring.
    void resetBlocks();
    int32_t findBlock(int32_t start, BlockMode mode);
    bool requeueBlock(int32_t index, bool reopenOnFailure);
    // The ring the current (or next) device is lent, and how many rings the
    // recorder keeps: the current one and those a device still holds.
    CaptureRing& ring() const noexcept { return rings_.current(); }
    int32_t ringsKept() const noexcept { return rings_.kept(); }

    static platform::EventHandle createNamedEvent(const char* name);
    static void captureCallback(platform::WaveHandle h, uint32_t msg, uintptr_t instance, uintptr_t,
                                uintptr_t);

    // The owning AudioRec is being destroyed: an open still under way (a
    // reopen on the driver thread) closes its device again instead of
    // leaving it running for nobody.
    void abandon();

    // ---- Fields ----
    char deviceName[kNameBytes] SONORIX_GUARDED_BY(storeLock) = {};
    std::atomic<int32_t> sampleRate{8000};
    std::atomic<platform::WaveHandle> waveIn{nullptr};
    platform::WaveFormat format{};  // written by the opening thread only
    StateCell state;
    std::atomic<bool> readBoosted{false};
    std::atomic<bool> openBoosted{false};
    std::atomic<bool> dataBoosted{false};
    // The handle as a hint ("is there an event?"); calls go through a holder
    // of eventOwner, taken under storeLock.
    std::atomic<platform::EventHandle> dataReadyEvent{nullptr};
    // Lives as long as the core: never deleted under a user.
    platform::Mutex storeLock;
    std::atomic<int32_t> blockCount{kRingBlocks};
    std::atomic<int32_t> bufferSize{640};
    std::atomic<uint32_t> waitStartTick{0};
    char store[kStoreBytes] SONORIX_GUARDED_BY(storeLock);
    std::atomic<int32_t> storeLen{0};  // changed under storeLock, read outside as a hint
    int32_t curBlock = 0;  // the callback's while capturing, else the opener's or closer's

private:
    friend struct RingUse;
    friend struct RecorderCloseSteps;

    // A close with the lifecycle held: stops the device if one is open.
    void closeHeld(device::LifecycleGate&) override SONORIX_REQUIRES(lifecycle);

    std::shared_ptr<EventOwner> takeEvent();  // a holder of the current event, or null
    void dropEvent();                         // removes the event; closed by its last holder
    void wakeReaders();
    void onData(DriverLink* link);
    void onOpen();
    int32_t findBlock(CaptureRing& ring, int32_t start, BlockMode mode);
    bool requeueBlock(CaptureRing& ring, int32_t index, bool reopenOnFailure);
    bool queueBlock(CaptureRing& ring, int32_t i);
    // The ring for the next device: the current one unless something still
    // holds it (after a short grace wait when `grace`), else a fresh one.
    // Retired rings nobody holds any more are dropped here.
    CaptureRing& ringForOpen(bool grace) SONORIX_REQUIRES(lifecycle);
    int32_t copyOut(char* dst, int32_t want);
    // grace: wait briefly for the previous device to let go of the ring
    // (not on the driver thread, whose own device cannot let go meanwhile).
    int32_t openDevice(bool grace) SONORIX_REQUIRES(lifecycle);
    int32_t openLocked(bool grace) SONORIX_REQUIRES(lifecycle);
    // True when this call moved the recorder from Opening or Capturing to
    // Closing and ran the close.
    bool shutdownLocked(bool lowerPriority) SONORIX_REQUIRES(lifecycle);
    void closeSequence(bool lowerPriority) SONORIX_REQUIRES(lifecycle);  // state already Closing
    void giveUpOpen(platform::WaveHandle h, DriverLink* link) SONORIX_REQUIRES(lifecycle);
    void releaseDevice(platform::WaveHandle h) SONORIX_REQUIRES(lifecycle);
    // The blocks of the current ring an unprepare worker goes through.
    device::RingBlocks closeBlocks() const;
    void waitRingQuiet();
    void leaveRingIfMine();

    std::shared_ptr<EventOwner> eventOwner SONORIX_GUARDED_BY(storeLock);
    // The rings: changed by open only, under the lifecycle.
    device::RingPool<CaptureRing> rings_;
    // The link of the device whose notifications are taken; null while none
    // is (from the start of a close to the next open).
    std::atomic<DriverLink*> currentLink{nullptr};
    // Callbacks working on the ring right now; close waits (briefly) for
    // them to leave before it lets the driver and its workers at the ring.
    std::atomic<int32_t> ringUsers{0};
    std::atomic<bool> abandoned{false};
    device::LifecycleGate lifecycle;
};

// Marks a callback that works on the ring, for the length of its work. A
// callback that reopens its recorder leaves the ring first (the close it
// runs waits for the ring to be quiet).
struct RingUse {
    explicit RingUse(RecorderCore& c);
    ~RingUse();
    RingUse(const RingUse&) = delete;
    RingUse& operator=(const RingUse&) = delete;
    void leave();

    RecorderCore* core;
    RingUse* prev;  // an outer use on the same thread
    bool active = true;
};

}  // namespace sonorix::capture
