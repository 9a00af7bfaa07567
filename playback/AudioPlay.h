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

#include <jni.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "playback/play_ring.h"
#include "playback/rate_control.h"
#include "platform/wave.h"

namespace sonorix {

class AudioPlay {
public:
    explicit AudioPlay(int32_t slot);
    ~AudioPlay();
    AudioPlay(const AudioPlay&) = delete;
    AudioPlay& operator=(const AudioPlay&) = delete;

    // 1 accepted, 0 refused (a running player keeps its format).
    int32_t init(JNIEnv* env, jbyteArray deviceName, int32_t nameLength, int32_t sampleRate,
                 int32_t channels);
    // Same, from native bytes (null or nameLength <= 0: empty name).
    int32_t init(const char* deviceName, int32_t nameLength, int32_t sampleRate, int32_t channels);
    // 1, 0, 777, -776, -777 or -615.
    int32_t open();
    int32_t writeFromJava(JNIEnv* env, jbyteArray buffer, int32_t length);
    int32_t write(const void* data, int32_t length);
    // close, then open; the result of open.
    int32_t reopen();
    // 1 speeding up; -1 the device refused a rate change; else 0.
    int32_t speedupState() const;
    int32_t queueLength() const;
    int32_t listDevices(JNIEnv* env, jbyteArray buffer, int32_t bufferLength);
    // Device id for a name, -1 for the default device.
    static int32_t chooseDevice(const char* deviceName);
    void close();
    int32_t currentState() const;

    // For tests and diagnostics.
    const char* deviceName() const { return deviceName_; }
    int32_t sampleRate() const { return sampleRate_; }
    int32_t channels() const { return channels_; }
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
    int32_t openLocked();
    bool reopenIfPlaying();
    void closeLocked();
    PlayRing* ringForOpen();
    bool playing() const { return core_->state.load() == Playing; }
    static uint32_t setDeviceRate(void* self, uint32_t rate);

    char deviceName_[kNameBytes];
    int32_t sampleRate_;
    std::atomic<platform::WaveHandle> waveOut_{nullptr};
    platform::WaveFormat format_{};
    int32_t channels_;
    const std::shared_ptr<PlayCore> core_;  // state, queued, callback boost flags
    RateState rate_;                        // speedingUp, rateSupport, backlogScore, holdOffTick
    // The ring in use (read by any thread), its owner, and earlier rings that
    // a hung device or worker may still hold (changed only by open).
    std::atomic<PlayRing*> ring_{nullptr};
    std::shared_ptr<PlayRing> current_;
    std::vector<std::shared_ptr<PlayRing>> retired_;
    int32_t nextBlock_;
    bool writeBoosted_;
    char writeBuf_[kWaveBlockBytes];

    // Open and close (and reopen as a whole) never overlap. A flag under a
    // mutex rather than a timed mutex, so that waiting for it is bounded.
    class Lifecycle {
    public:
        bool lockFor(std::chrono::milliseconds limit);
        bool tryLock();
        void unlock();

    private:
        std::mutex m_;
        std::condition_variable cv_;
        bool held_ = false;
    };
    // Leaves the lifecycle; a close asked for meanwhile runs first.
    void unlockLifecycle();
    struct LifecycleGuard {
        AudioPlay& p;
        bool owned;
        LifecycleGuard(AudioPlay& player, std::chrono::milliseconds limit)
            : p(player), owned(player.lifecycle_.lockFor(limit)) {}
        ~LifecycleGuard() {
            if (owned) p.unlockLifecycle();
        }
        LifecycleGuard(const LifecycleGuard&) = delete;
        LifecycleGuard& operator=(const LifecycleGuard&) = delete;
    };
    Lifecycle lifecycle_;
    // A close that found the lifecycle held: its holder runs it when done.
    std::atomic<bool> closeRequested_{false};
    // Writes between their first and last step; close waits briefly for them.
    std::atomic<int32_t> writers_{0};
};

}  // namespace sonorix
