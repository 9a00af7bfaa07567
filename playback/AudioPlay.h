// One wave-output player: the object behind a player slot. Its device side
// (a device::Stream with the write path, the queue counter and the rate
// control) lives in a shared core that each open device holds too, so
// nothing a callback touches is freed while the device may still call
// (device/stream.h).
//
// Threads: one Java thread writes; any thread may read the state, the queue
// and the speed-up; open and close run on Java threads (reopen on the
// writing one) and are serialised with each other; the driver notifies on a
// thread of its device.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "device/devices.h"
#include "playback/player_core.h"

namespace sonorix {

// A player's state: the device states, the running one named Playing.
enum class PlayerState : int32_t { Created = 0, Ready = 1, Closing = 2, Opening = 3, Playing = 4 };
const char* stateName(PlayerState s);
std::ostream& operator<<(std::ostream& os, PlayerState s);

class AudioPlay {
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
    PlayerState currentState() const;

    // For tests and diagnostics.
    playback::PlayerFacts facts() const { return core_->facts(); }
    std::weak_ptr<const device::Stream> watchCore() const { return core_->watch(); }
    device::Stream& stream() { return *core_; }

private:
    const std::shared_ptr<playback::PlayerCore> core_;
};

}  // namespace sonorix
