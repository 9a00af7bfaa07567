// The device side of one recorder: a device::Stream (state, gate, rings,
// the callback instance, the bounded close; see device/stream.h for who
// holds what) with capture's policy and its own parts: the store that the
// callback fills and reads empty, its lock and the data-ready event.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "device/WaveBlock.h"
#include "device/stream.h"
#include "platform/kernel.h"
#include "platform/thread_safety.h"
#include "platform/wave.h"

namespace sonorix::capture {

constexpr int32_t kRingBlocks = 40;
constexpr int32_t kStoreBytes = 160128;
constexpr int32_t kStoreLimit = 159999;  // the store never holds more
constexpr int32_t kReadMax = 160000;     // one read returns at most this
constexpr int32_t kReadMin = 10;         // a read asks for at least this
constexpr int32_t kReadBufBytes = 160128;

enum class BlockMode { Finished, Free };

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

// Resets every block; a fault on one is logged and the others go on.
void resetRing(device::Ring& ring);

// What tests see of a recorder besides its stream's facts.
struct RecorderFacts {
    device::StreamFacts stream;
    int32_t sampleRate, bufferSize, blockCount, storeLen, curBlock;
    platform::WaveFormat format;
    platform::EventHandle event;  // null while none
    // Kernel ticks (ms): when the oldest byte still held was stored (0 while
    // the store is empty; never earlier than the truth), and when the oldest
    // byte the last read returned was stored. A read that slept on while its
    // data waited shows as a read ending long after the latter.
    uint32_t heldSinceTick, lastReadStoredTick;
};

class RecorderCore final : public device::Stream {
public:
    RecorderCore();
    ~RecorderCore() override = default;

    int32_t init(const char* name, int32_t nameLength, int32_t bufferSize, int32_t sampleRate);
    int32_t read(char* dst, int32_t maxBytes, int32_t timeoutMs);
    // Close and open again, from the driver's thread after a failed requeue.
    // Only when this close is the one that stops the device: a recorder that
    // another thread is opening or closing, or has closed, is left to it.
    int32_t reopen();

    // On the current ring.
    void resetBlocks();
    int32_t findBlock(int32_t start, BlockMode mode);
    bool requeueBlock(int32_t index, bool reopenOnFailure);

    static platform::EventHandle createNamedEvent(const char* name);

    RecorderFacts facts() const;
    // Starts the store with this many bytes of silence (a test that needs a
    // nearly full store without delivering thousands of blocks).
    void presetStore(int32_t bytes);
    // Makes the ring look as an open that queued only n blocks leaves it.
    void presetBlockCount(int32_t n) { blockCount_.store(n); }

private:
    // ---- capture's policy for its stream ----
    platform::WaveStream& wave() override;
    int32_t openDevice(device::LifecycleGate& g, bool grace) override SONORIX_REQUIRES(g);
    void notify(uint32_t msg, const device::Link& l, uintptr_t p1) override;
    void onAlreadyRunning() override;
    int32_t closeBlockCount() const override;
    // Readers are woken around each close worker, and the data-ready event
    // goes before the device close.
    void beforeReset() override { wakeReaders(); }
    void afterReset() override { wakeReaders(); }
    void afterUnprepare() override;
    void afterClose(bool closed) override;

    std::shared_ptr<EventOwner> takeEvent();  // a holder of the current event, or null
    void dropEvent();                         // removes the event; closed by its last holder
    void wakeReaders();
    void onData(const device::Link& l);
    int32_t findBlock(device::Ring& ring, int32_t start, BlockMode mode);
    // use: the callback's ring use, left before a reopen.
    bool requeueBlock(device::Ring& ring, int32_t index, bool reopenOnFailure, device::RingUse* use);
    bool queueBlock(device::Ring& ring, int32_t i);
    int32_t copyOut(char* dst, int32_t want);
    void emptyStore() SONORIX_REQUIRES(storeLock_) {
        storeLen_.store(0);
        heldSinceTick_ = 0;
    }

    std::atomic<int32_t> sampleRate_{8000};
    std::atomic<int32_t> bufferSize_{640};
    std::atomic<int32_t> blockCount_{kRingBlocks};
    platform::WaveFormat format_{};  // written by the opening thread only
    // The handle as a hint ("is there an event?"); calls go through a holder
    // of eventOwner_, taken under storeLock_.
    std::atomic<platform::EventHandle> dataReadyEvent_{nullptr};
    // Lives as long as the core: never deleted under a user.
    mutable platform::Mutex storeLock_;
    std::shared_ptr<EventOwner> eventOwner_ SONORIX_GUARDED_BY(storeLock_);
    std::atomic<uint32_t> waitStartTick_{0};
    char store_[kStoreBytes] SONORIX_GUARDED_BY(storeLock_);
    std::atomic<int32_t> storeLen_{0};  // changed under storeLock_, read outside as a hint
    uint32_t heldSinceTick_ SONORIX_GUARDED_BY(storeLock_) = 0;
    uint32_t lastStoredTick_ SONORIX_GUARDED_BY(storeLock_) = 0;
    uint32_t lastReadStoredTick_ SONORIX_GUARDED_BY(storeLock_) = 0;
    // The callback's while capturing, else the opener's or closer's.
    std::atomic<int32_t> curBlock_{0};
};

}  // namespace sonorix::capture
