#include "jni/java_edge.h"

#include <algorithm>

#include "capture/AudioRec.h"
#include "enhance/AudioEnch.h"
#include "jni/jarray.h"
#include "net/PortMapper.h"
#include "playback/AudioPlay.h"
#include "support/codes.h"

namespace sonorix::jni {

int32_t recorderInit(AudioRec& r, JNIEnv* env, jbyteArray deviceName, int32_t nameLength, int32_t bufferSize,
                     int32_t sampleRate) {
    char name[device::kNameMax];
    int32_t n = 0;
    if (nameLength > 0 && deviceName != nullptr) {
        // An array shorter than the name Java says it holds is a bad call:
        // the method's failure value, and nothing changes.
        n = std::min(nameLength, device::kNameMax);
        if (!jarray::getBytes(env, deviceName, n, name)) return codes::recInit::kBadNameArray;
    }
    return r.init(name, n, bufferSize, sampleRate);
}

int32_t recorderRead(AudioRec& r, char* scratch, JNIEnv* env, jbyteArray buffer, int32_t maxBytes,
                     int32_t timeoutMs) {
    try {
        // A shorter array takes what it can hold; the rest stays in the store.
        jsize room = std::max<jsize>(jarray::length(env, buffer), 0);
        int32_t n = r.read(scratch, std::min<int32_t>(maxBytes, room), timeoutMs);
        if (n <= 0) return n;
        if (!isRunning(r.currentState())) return codes::recRead::kClosedDuringRead;  // closed meanwhile: dropped
        if (!jarray::setBytes(env, buffer, n, scratch)) return codes::recRead::kCaught;
        return n;
    } catch (...) {
        return codes::recRead::kCaught;
    }
}

int32_t playerInit(AudioPlay& p, JNIEnv* env, jbyteArray deviceName, int32_t nameLength, int32_t sampleRate,
                   int32_t channels) {
    if (env == nullptr) return codes::playInit::kRefused;
    try {
        if (nameLength > 0 && deviceName != nullptr) {
            int32_t n = std::min(nameLength, device::kNameMax);
            char name[device::kNameBytes];
            // An array shorter than the name Java says it holds is a bad
            // call: the method's failure value, and nothing changes.
            if (!jarray::getBytes(env, deviceName, n, name)) return codes::playInit::kBadNameArray;
            return p.init(name, n, sampleRate, channels);
        }
        return p.init(nullptr, 0, sampleRate, channels);
    } catch (...) {
        return codes::playInit::kRefused;
    }
}

int32_t playerWrite(AudioPlay& p, char* scratch, JNIEnv* env, jbyteArray buffer, int32_t length) {
    if (env == nullptr || buffer == nullptr || length < 1 || length > playback::kMaxPlayBytes) return codes::playWrite::kBadJavaBlock;
    try {
        // An array shorter than length copies nothing: refused, so that no
        // stale bytes of the scratch buffer are ever played.
        if (!jarray::getBytes(env, buffer, length, scratch)) return codes::playWrite::kBadJavaBlock;
        return p.write(scratch, length);
    } catch (...) {
        return codes::playWrite::kCaught;
    }
}

int32_t deviceList(const device::DeviceList& list, JNIEnv* env, jbyteArray buffer, int32_t badArray) {
    if (list.bytes <= 0) return codes::devList::kNothing;
    if (!jarray::setBytes(env, buffer, list.bytes, list.data)) return badArray;
    return list.bytes;
}

int32_t enhancerProcess(AudioEnch& e, JNIEnv* env, jbyteArray nearBlock, int32_t nearLength, jbyteArray farBlock,
                        int32_t farLength) {
    return e.process(
        nearLength, farLength,
        [&](uint8_t* nearB, uint8_t* farB) {
            // Both arrays are checked before either is read: a short or
            // missing array means Java passed a bad length, and nothing stale
            // is used.
            if (jarray::length(env, nearBlock) < nearLength) return false;
            if (farLength > 0 && jarray::length(env, farBlock) < farLength) return false;
            if (!jarray::getBytes(env, nearBlock, nearLength, nearB)) return false;
            return farLength <= 0 ||
                   jarray::getBytes(env, farBlock, std::min(farLength, AudioEnch::kBufferBytes), farB);
        },
        [&](const uint8_t* kept, int32_t n) { return jarray::setBytes(env, nearBlock, n, kept); });
}

int32_t externalAddress(JNIEnv* env, jbyteArray buffer) {
    char copy[64];
    if (copyExternalAddress(copy) < 0) return codes::upnpExtIp::kNoMapper;
    if (!jarray::setBytes(env, buffer, sizeof copy, copy)) return codes::upnpExtIp::kBadArray;
    return codes::upnpExtIp::kOk;
}

bool JavaTitle::read(int32_t length, char* dst) const { return jarray::getBytes(env_, array_, length, dst); }

}  // namespace sonorix::jni
