#include "playback/AudioPlay.h"

#include <ostream>

#include "platform/backend.h"

namespace sonorix {

using namespace playback;

// The slot number plays no further part.
AudioPlay::AudioPlay(int32_t) : core_(std::make_shared<PlayerCore>()) {}

AudioPlay::~AudioPlay() {
    try {
        core_->abandon();
        core_->close();
    } catch (...) {
    }
}

int32_t AudioPlay::init(const char* deviceName, int32_t nameLength, int32_t sampleRate, int32_t channels) {
    return core_->init(deviceName, nameLength, sampleRate, channels);
}

int32_t AudioPlay::open() { return core_->open(); }

int32_t AudioPlay::write(const void* data, int32_t length) { return core_->write(data, length); }

int32_t AudioPlay::reopen() { return core_->reopen(); }

int32_t AudioPlay::speedupState() const { return core_->speedupState(); }

int32_t AudioPlay::queueLength() const { return core_->queueLength(); }

void AudioPlay::listDevices(int32_t bufferLength, device::DeviceList& out) {
    device::listDevices(platform::waveOut(), bufferLength, out);
}

int32_t AudioPlay::chooseDevice(const char* deviceName) {
    return device::chooseDevice(platform::waveOut(), deviceName);
}

void AudioPlay::close() { core_->close(); }

PlayerState AudioPlay::currentState() const { return PlayerState(int32_t(core_->state())); }

const char* stateName(PlayerState s) {
    return s == PlayerState::Playing ? "Playing" : stateName(DeviceState(int32_t(s)));
}

std::ostream& operator<<(std::ostream& os, PlayerState s) { return os << stateName(s) << " (" << int(s) << ")"; }

}  // namespace sonorix
