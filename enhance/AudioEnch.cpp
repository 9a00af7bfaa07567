#include "enhance/AudioEnch.h"

namespace sonorix {

AudioEnch::AudioEnch() = default;
AudioEnch::~AudioEnch() = default;
int32_t AudioEnch::configure(int32_t, int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t) {
    return 0;
}
int32_t AudioEnch::release() { return 1; }
int32_t AudioEnch::process(JNIEnv*, jbyteArray, int32_t nearLength, jbyteArray, int32_t) {
    return nearLength;
}
int32_t AudioEnch::objectId() const { return 0; }

}  // namespace sonorix
