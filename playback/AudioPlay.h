// One wave-output player: a ring of 90 blocks lent to the driver, a queue
// counter the driver's callback counts down, and a rate control that speeds
// the device up while the queue stays long.
//
// Threads: one Java thread writes; any thread may read the state, the queue
// and the speed-up; open and close run on Java threads (reopen on the
// writing one) and are serialised with each other; the driver calls
// playbackCallback on its own thread. Nothing the driver or a close worker
// uses lives in this record: see playback/play_ring.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "device/devices.h"
#include "device/close.h"
#include "device/lifecycle.h"
#include "playback/play_ring.h"
#include "playback/rate_control.h"
#include "platform/thread_safety.h"
#include "platform/wave.h"

namespace sonorix {

class AudioPlay final : private device::LifecycleGate::Closer {
public:
    explicit AudioPlay(int32_t slot);
    ~AudioPlay();
    AudioPlay(const AudioPlay&) = delete;
    AudioPlay& operator=(const AudioPlay&) = delete;

    // 1 accepted, 0 refused (a running player keeps its format). The name
    // is nameLength bytes, at most 5100 taken (null or nameLength <= 0:
    // empty name), whatever the state. Never waits: while an open or close
    // holds the lifecycle, only the name changes and the answer says whether
    // the format matches.
    int32_t init(const char* deviceName, int32_t nameLength, int32_t sampleRate, int32_t channels);
    // codes::playOpen: kOk, kNoDevice (no device would open), kAlreadyPlaying,
    // kOpenUnderWay (or another open or close held it too long),
    // kNotInitialised or kInternal.
    int32_t open();
    // codes::playWrite: kOk, or why the block was not queued.
    int32_t write(const void* data, int32_t length);
    // close, then open; the result of open.
    int32_t reopen();
    // 1 speeding up; -1 the device refused a rate change; else 0.
    int32_t speedupState() const;
    int32_t queueLength() const;
    void listDevices(int32_t bufferLength, device::DeviceList& out);
    // Device id for a name, -1 for the default device.
    static int32_t chooseDevice(const char* deviceName);
    void close();
    DeviceState currentState() const;

    // For tests and diagnostics.
    std::string deviceName() const;
    int32_t sampleRate() const { return sampleRate_.load(); }
    int32_t channels() const { return channels_.load(); }
    const platform::WaveFormat& format() const { return format_; }
    int32_t nextBlock() const { return nextBlock_; }
    const RateState& rate() const { return rate_; }
    RateState& rate() { return rate_; }

    static constexpr int32_t kNameBytes = 5120;
    static constexpr int32_t kNameMax = 5100;

    // The driver's callback; its instance is the PlayRing lent to the device.
    static void playbackCallback(platform::WaveHandle h, uint32_t msg, uintptr_t instance, uintptr_t p1,
                                 uintptr_t p2);

private:
    int32_t claimBlock(bool checkFlags);
    void adjustRate();
    int32_t writeSteps(const void* data, int32_t length, bool& reopenNeeded);
    int32_t openLocked() SONORIX_REQUIRES(lifecycle_);
    bool reopenIfPlaying();
    void closeLocked() SONORIX_REQUIRES(lifecycle_);
    // A close with the lifecycle held.
    void closeHeld(device::LifecycleGate&) override SONORIX_REQUIRES(lifecycle_);
    PlayRing* ringForOpen() SONORIX_REQUIRES(lifecycle_);
    bool playing() const { return isRunning(core_->state.load()); }
    static uint32_t setDeviceRate(void* self, uint32_t rate);

    // init takes the name on any thread, whatever the state; open copies it.
    mutable platform::Mutex nameLock_;
    char deviceName_[kNameBytes] SONORIX_GUARDED_BY(nameLock_);
    // Changed by init under the lifecycle; read by init without it.
    std::atomic<int32_t> sampleRate_;
    std::atomic<platform::WaveHandle> waveOut_{nullptr};
    platform::WaveFormat format_{};
    std::atomic<int32_t> channels_;
    const std::shared_ptr<PlayCore> core_;  // state, queued, callback boost flags
    RateState rate_;                        // speedingUp, rateSupport, backlogScore, holdOffTick
    // The ring in use (read by any thread) and earlier rings that a hung
    // device or worker may still hold (changed only by open).
    device::RingPool<PlayRing> rings_;
    int32_t nextBlock_;
    bool writeBoosted_;

    // Open and close (and reopen as a whole) never overlap; a close that
    // finds it held is run by its holder.
    device::LifecycleGate lifecycle_;
    // Writes between their first and last step; close waits briefly for them.
    std::atomic<int32_t> writers_{0};
};

}  // namespace sonorix
