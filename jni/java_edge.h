// Between Java byte arrays and the core: each adapter checks and copies the
// arrays it is given (jarray.h), calls the core on native bytes and answers
// the code of a bad Java array itself. Nothing below this folder sees a JNI
// type.
#pragma once

#include <jni.h>

#include <cstdint>

#include "desktop/desktop.h"
#include "device/devices.h"

namespace sonorix {
class AudioRec;
class AudioPlay;
class AudioEnch;
}  // namespace sonorix

namespace sonorix::jni {

// GAudioRecInit: a name array shorter than nameLength answers -54 and
// changes nothing.
int32_t recorderInit(AudioRec& r, JNIEnv* env, jbyteArray deviceName, int32_t nameLength, int32_t bufferSize,
                     int32_t sampleRate);
// GAudioRecRead through scratch (capture::kReadBufBytes bytes): never more
// than the array holds (what does not fit stays for the next read); -55 when
// the recorder closed during the read, -102 when the copy fails.
int32_t recorderRead(AudioRec& r, char* scratch, JNIEnv* env, jbyteArray buffer, int32_t maxBytes,
                     int32_t timeoutMs);
// GAudioPlayInit: 0 without an environment, -51 for a short name array.
int32_t playerInit(AudioPlay& p, JNIEnv* env, jbyteArray deviceName, int32_t nameLength, int32_t sampleRate,
                   int32_t channels);
// GAudioPlayWrite through scratch (kWaveBlockBytes bytes): -100 for a
// missing environment or array, a length outside 1..3999 or an array shorter
// than it (nothing is played).
int32_t playerWrite(AudioPlay& p, char* scratch, JNIEnv* env, jbyteArray buffer, int32_t length);
// A device list into the array: its byte count, 0 when none fits, badArray
// when the array is null or shorter than the list.
int32_t deviceList(const device::DeviceList& list, JNIEnv* env, jbyteArray buffer, int32_t badArray);
// GKeltoSpeexProcess: both arrays are checked before either is read; a
// short or missing one gives -91 with both untouched.
int32_t enhancerProcess(AudioEnch& e, JNIEnv* env, jbyteArray nearBlock, int32_t nearLength, jbyteArray farBlock,
                        int32_t farLength);
// GGetUPNPExtIp: 64, -1 without a mapper, -2 for a null or short array.
int32_t externalAddress(JNIEnv* env, jbyteArray buffer);

// A window title in a Java array, read when the desktop asks for it; a null
// or short array cannot be read.
class JavaTitle final : public TitleSource {
public:
    JavaTitle(JNIEnv* env, jbyteArray array) : env_(env), array_(array) {}
    bool read(int32_t length, char* dst) const override;

private:
    JNIEnv* env_;
    jbyteArray array_;
};

}  // namespace sonorix::jni
