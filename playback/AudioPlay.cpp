#include "playback/AudioPlay.h"

namespace sonorix {

AudioPlay::AudioPlay(int32_t) {}
AudioPlay::~AudioPlay() = default;
int32_t AudioPlay::init(JNIEnv*, jbyteArray, int32_t, int32_t, int32_t) { return 0; }
int32_t AudioPlay::open() { return -777; }
int32_t AudioPlay::writeFromJava(JNIEnv*, jbyteArray, int32_t) { return -104; }
int32_t AudioPlay::speedupState() const { return 0; }
int32_t AudioPlay::queueLength() const { return 0; }
int32_t AudioPlay::listDevices(JNIEnv*, jbyteArray, int32_t) { return 0; }
void AudioPlay::close() {}
int32_t AudioPlay::currentState() const { return 0; }

}  // namespace sonorix
