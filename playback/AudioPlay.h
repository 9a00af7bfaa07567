// One wave-output player.
#pragma once

#include <jni.h>

#include <cstdint>

namespace sonorix {

class AudioPlay {
public:
    explicit AudioPlay(int32_t slot);
    ~AudioPlay();
    AudioPlay(const AudioPlay&) = delete;
    AudioPlay& operator=(const AudioPlay&) = delete;

    int32_t init(JNIEnv* env, jbyteArray deviceName, int32_t nameLength, int32_t sampleRate,
                 int32_t channels);
    int32_t open();
    int32_t writeFromJava(JNIEnv* env, jbyteArray buffer, int32_t length);
    // 1 speeding up; -1 the device refused a rate change; else 0.
    int32_t speedupState() const;
    int32_t queueLength() const;
    int32_t listDevices(JNIEnv* env, jbyteArray buffer, int32_t bufferLength);
    void close();
    int32_t currentState() const;
};

}  // namespace sonorix
