// One enhancer: echo canceller and preprocessor states with inline buffers.
#pragma once

#include <jni.h>

#include <cstdint>

namespace sonorix {

class AudioEnch {
public:
    AudioEnch();
    ~AudioEnch();
    AudioEnch(const AudioEnch&) = delete;
    AudioEnch& operator=(const AudioEnch&) = delete;

    int32_t configure(int32_t agcHigh, int32_t denoise, int32_t agc, int32_t echoCancel, int32_t vad,
                      float agcGain, int32_t sampleRate, int32_t frameBytes);
    int32_t release();
    int32_t process(JNIEnv* env, jbyteArray nearBlock, int32_t nearLength, jbyteArray farBlock,
                    int32_t farLength);
    // Low 32 bits of the preprocessor state's address; 0 when none.
    int32_t objectId() const;
};

}  // namespace sonorix
