// One wave-input recorder.
#pragma once

#include <jni.h>

#include <cstdint>

namespace sonorix {

class AudioRec {
public:
    explicit AudioRec(int32_t slot);
    ~AudioRec();
    AudioRec(const AudioRec&) = delete;
    AudioRec& operator=(const AudioRec&) = delete;

    int32_t init(JNIEnv* env, jbyteArray deviceName, int32_t nameLength, int32_t bufferSize,
                 int32_t sampleRate);
    int32_t open();
    int32_t readToJava(JNIEnv* env, jbyteArray buffer, int32_t maxBytes, int32_t timeoutMs);
    int32_t listDevices(JNIEnv* env, jbyteArray buffer, int32_t bufferLength);
    void close();
    int32_t currentState() const;
};

}  // namespace sonorix
