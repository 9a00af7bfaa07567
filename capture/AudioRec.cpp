#include "capture/AudioRec.h"

#include <ostream>

#include "platform/backend.h"

namespace sonorix {

using namespace capture;

// The slot number plays no further part.
AudioRec::AudioRec(int32_t) : core_(std::make_shared<RecorderCore>()) {}

AudioRec::~AudioRec() {
    try {
        // The flag goes up before the close: in the other order, a reopen on the driver's thread
        // could pass its abandoned check between the two calls and stay capturing with no owner
        // left.
        core_->abandon();
        core_->close();
    } catch (...) {
    }
}

int32_t AudioRec::init(const char* deviceName, int32_t nameLength, int32_t bufferSize, int32_t sampleRate) {
    return core_->init(deviceName, nameLength, bufferSize, sampleRate);
}

int32_t AudioRec::open() { return core_->open(); }

int32_t AudioRec::read(char* dst, int32_t maxBytes, int32_t timeoutMs) {
    return core_->read(dst, maxBytes, timeoutMs);
}

void AudioRec::listDevices(int32_t bufferLength, device::DeviceList& out) {
    device::listDevices(platform::waveIn(), bufferLength, out);
}

void AudioRec::close() { core_->close(); }

int32_t AudioRec::reopen() { return core_->reopen(); }

RecorderState AudioRec::currentState() const { return RecorderState(int32_t(core_->state())); }

const char* stateName(RecorderState s) {
    return s == RecorderState::Capturing ? "Capturing" : stateName(DeviceState(int32_t(s)));
}

std::ostream& operator<<(std::ostream& os, RecorderState s) { return os << stateName(s) << " (" << int(s) << ")"; }

void AudioRec::resetBlocks() { core_->resetBlocks(); }

int32_t AudioRec::findBlock(int32_t start, BlockMode mode) { return core_->findBlock(start, mode); }

bool AudioRec::requeueBlock(int32_t index, bool reopenOnFailure) {
    return core_->requeueBlock(index, reopenOnFailure);
}

}  // namespace sonorix
