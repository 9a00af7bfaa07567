// One wave-input recorder: the object behind a recorder slot. Its device side
// (a device::Stream with the store, its lock and the event) lives in a shared
// core that each open device holds too, so nothing a callback touches is
// freed while the device may still call (device/stream.h).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "capture/rec_core.h"
#include "device/devices.h"

namespace sonorix {

// A recorder's state: the device states, the running one named Capturing.
enum class RecorderState : int32_t { Created = 0, Ready = 1, Closing = 2, Opening = 3, Capturing = 4 };
const char* stateName(RecorderState s);
std::ostream& operator<<(std::ostream& os, RecorderState s);

class AudioRec {
public:
    explicit AudioRec(int32_t slot);
    ~AudioRec();
    AudioRec(const AudioRec&) = delete;
    AudioRec& operator=(const AudioRec&) = delete;

    // GAudioRecInit: 1 accepted, 0 refused (also for a bufferSize outside 1
    // to 4128 or a sampleRate of 0 or less). The name (nameLength bytes, at
    // most 5100 taken; null or nameLength <= 0: empty) is always taken.
    // Never waits: while an open or close is under way only the name changes,
    // and the answer says whether the format matches.
    int32_t init(const char* deviceName, int32_t nameLength, int32_t bufferSize, int32_t sampleRate);
    // GAudioRecOpen: 1 or 2 capturing, 777 already capturing, else a
    // negative code.
    int32_t open();
    // Up to maxBytes (at most 160000) of the oldest captured bytes into dst,
    // waiting up to timeoutMs; the byte count or a negative code.
    int32_t read(char* dst, int32_t maxBytes, int32_t timeoutMs);
    // GAudioRecDevList: the capture device names as UTF-16LE lines.
    void listDevices(int32_t bufferLength, device::DeviceList& out);
    // Stops the device within bounded time; does nothing unless opening or
    // capturing. May be called any number of times.
    void close();
    int32_t reopen();
    RecorderState currentState() const;

    // The ring operations.
    void resetBlocks();
    int32_t findBlock(int32_t start, capture::BlockMode mode);
    bool requeueBlock(int32_t index, bool reopenOnFailure);

    // For tests: what the recorder holds, and a way to watch its core go.
    capture::RecorderFacts facts() const { return core_->facts(); }
    std::weak_ptr<const device::Stream> watchCore() const { return core_->watch(); }
    device::Stream& stream() { return *core_; }
    void presetStore(int32_t bytes) { core_->presetStore(bytes); }
    void presetBlockCount(int32_t n) { core_->presetBlockCount(n); }

private:
    std::shared_ptr<capture::RecorderCore> core_;
};

}  // namespace sonorix
