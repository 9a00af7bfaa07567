#include "capture/AudioRec.h"

namespace sonorix {

AudioRec::AudioRec(int32_t) {}
AudioRec::~AudioRec() = default;
int32_t AudioRec::init(JNIEnv*, jbyteArray, int32_t, int32_t, int32_t) { return 0; }
int32_t AudioRec::open() { return -777; }
int32_t AudioRec::readToJava(JNIEnv*, jbyteArray, int32_t, int32_t) { return -199; }
int32_t AudioRec::listDevices(JNIEnv*, jbyteArray, int32_t) { return 0; }
void AudioRec::close() {}
int32_t AudioRec::currentState() const { return 0; }

}  // namespace sonorix
