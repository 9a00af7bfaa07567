#include "capture/AudioRec.h"

#include <algorithm>

#include "capture/devices.h"
#include "native/jarray.h"
#include "platform/backend.h"

namespace sonorix {

using namespace capture;

// The slot number plays no further part.
AudioRec::AudioRec(int32_t) : core_(std::make_shared<RecorderCore>()) {}

AudioRec::~AudioRec() {
    try {
        core_->abandon();
        core_->close();
    } catch (...) {
    }
}

int32_t AudioRec::init(JNIEnv* env, jbyteArray deviceName, int32_t nameLength, int32_t bufferSize,
                       int32_t sampleRate) {
    char name[kNameMax];
    int32_t n = 0;
    if (nameLength > 0 && deviceName != nullptr) {
        // An array shorter than the name Java says it holds is a bad call:
        // the method's failure value, and nothing changes.
        n = std::min(nameLength, kNameMax);
        if (!jarray::getBytes(env, deviceName, n, name)) return -54;
    }
    return core_->init(name, n, bufferSize, sampleRate);
}

int32_t AudioRec::init(const char* deviceName, int32_t nameLength, int32_t bufferSize, int32_t sampleRate) {
    return core_->init(deviceName, nameLength, bufferSize, sampleRate);
}

int32_t AudioRec::open() { return core_->open(); }

int32_t AudioRec::read(char* dst, int32_t maxBytes, int32_t timeoutMs) {
    return core_->read(dst, maxBytes, timeoutMs);
}

int32_t AudioRec::readToJava(JNIEnv* env, jbyteArray buffer, int32_t maxBytes, int32_t timeoutMs) {
    try {
        // A shorter array takes what it can hold; the rest stays in the store.
        jsize room = std::max<jsize>(jarray::length(env, buffer), 0);
        int32_t n = core_->read(readBuf, std::min<int32_t>(maxBytes, room), timeoutMs);
        if (n <= 0) return n;
        if (core_->state.load() < Capturing) return -55;  // closed meanwhile: dropped
        if (!jarray::setBytes(env, buffer, n, readBuf)) return -102;
        return n;
    } catch (...) {
        return -102;
    }
}

int32_t AudioRec::listDevices(JNIEnv* env, jbyteArray buffer, int32_t bufferLength) {
    return sonorix::listDevices(platform::waveIn(), env, buffer, bufferLength, 0);
}

void AudioRec::close() { core_->close(); }

int32_t AudioRec::reopen() { return core_->reopen(); }

int32_t AudioRec::currentState() const { return core_->state.load(); }

void AudioRec::resetBlocks() { core_->resetBlocks(); }

int32_t AudioRec::findBlock(int32_t start, BlockMode mode) { return core_->findBlock(start, mode); }

bool AudioRec::requeueBlock(int32_t index, bool reopenOnFailure) {
    return core_->requeueBlock(index, reopenOnFailure);
}

}  // namespace sonorix
