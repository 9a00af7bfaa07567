// The 37 native methods of voxlane.Sonorix. Each is a thin entry: it applies
// its own guards, forwards to one operation and turns any exception into its
// fixed failure value, so that no exception ever reaches the virtual machine.
#include "voxlane_Sonorix.h"

#include "desktop/desktop.h"
#include "enhance/AudioEnch.h"
#include "jni/in_call.h"
#include "jni/jarray.h"
#include "jni/java_edge.h"
#include "jni/registry.h"
#include "mixer/volume_check.h"
#include "net/PortMapper.h"
#include "support/priority.h"
#include "support/settings.h"
#include "support/codes.h"

using namespace sonorix;

namespace {

// Runs body and answers onFailure for any exception it raises.
template <class R, class F>
R guarded(R onFailure, F&& body) noexcept {
    // Callers get the slot's object inside body too, so this one try covers both that and the
    // operation. The function is noexcept: onFailure is a ready value because building one in the
    // handler could throw again and end the process.
    try {
        return body();
    } catch (...) {
        return onFailure;
    }
}

// Ten entries, matching the count GUTFTest copies. The casts are needed because jbyte is signed: a
// bare 0xE1 would be a narrowing conversion inside braces and would not compile.
constexpr jbyte kUtfTestBytes[10] = {
    0x78, jbyte(0xE1), jbyte(0xF3), jbyte(0xE9), jbyte(0xED),
    jbyte(0xF3), jbyte(0xFA), jbyte(0xD1), jbyte(0xBF), jbyte(0xBA),
};

}  // namespace

extern "C" {

// ---- Life cycle and settings ------------------------------------------

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GInit(JNIEnv*, jclass, jint, jint logLevel) {
    g_settings.logLevel.store(logLevel);
    // Raises the ready flags and installs the in-call query but fills no slot; objects are made on
    // first use, so a repeated GInit leaves existing ones alone.
    readyRegistries();
    return 1;
}

// Empties the enhancer slots, then closes recorders, then players. The tables themselves stay, so
// a later call on a slot builds a new object. The lambda's 0 only gives guarded something to
// return.
JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GDestroy(JNIEnv*, jclass) {
    guarded(0, [] { destroyAll(); return 0; });
    return 1;
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GetVersion(JNIEnv*, jclass) { return kInterfaceVersion; }

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GDisableCommDevice(JNIEnv*, jclass) {
    // One-way: no method in this file sets it back to true, GInit included.
    g_settings.useCommunicationDevice.store(false);
    return 1;
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GSetLoglevel(JNIEnv*, jclass, jint, jint logLevel) {
    g_settings.logLevel.store(logLevel);
    return logLevel;
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GSetJittersize(JNIEnv*, jclass, jint, jint jitterSize) {
    g_settings.jitterSize.store(jitterSize);
    return jitterSize;
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GSetSpeedup(JNIEnv*, jclass, jint, jint speedUp) {
    g_settings.speedUp.store(speedUp);
    return speedUp;
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GUTFTest(JNIEnv* env, jclass, jint, jbyteArray buffer) {
    return guarded<jint>(0, [&] {
        // setBytes copies all 10 bytes or none: an array of 9 answers 0 and stays as it was, while
        // a longer one keeps its bytes past the tenth.
        return sonorix::jarray::setBytes(env, buffer, 10, kUtfTestBytes) ? 10 : 0;
    });
}

// ---- Enhancer ------------------------------------------------------------

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GKeltoSpeexInit(JNIEnv*, jclass, jint slot, jint agcHigh,
                                                            jint denoise, jint agc, jint echoCancel,
                                                            jint vad, jfloat agcGain, jint sampleRate,
                                                            jint frameBytes) {
    return guarded<jint>(0, [&] {
        // The temporary shared_ptr lives until configure returns, so a GKeltoSpeexDestroy on
        // another thread can empty the slot meanwhile without freeing the enhancer.
        return getEnhancer(slot)->configure(agcHigh, denoise, agc, echoCancel, vad, agcGain, sampleRate,
                                            frameBytes);
    });
}

// Works in place: kept frames are copied back over the start of nearBlock. A nearLength outside
// 1..4000 comes back unchanged, so 5000 answers 5000 with both arrays untouched; the answer is a
// count of kept bytes only for a length in range.
JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GKeltoSpeexProcess(JNIEnv* env, jclass, jint slot,
                                                               jbyteArray nearBlock, jint nearLength,
                                                               jbyteArray farBlock, jint farLength) {
    return guarded<jint>(codes::enhance::kFailed, [&] {
        return jni::enhancerProcess(*getEnhancer(slot), env, nearBlock, nearLength, farBlock, farLength);
    });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GKeltoSpeexGetObjID(JNIEnv*, jclass, jint slot) {
    // Reads an atomic without the enhancer's lock, so it does not wait for a running process call.
    // On an empty slot it first makes an enhancer, which answers 0.
    return guarded<jint>(0, [&] { return getEnhancer(slot)->objectId(); });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GKeltoSpeexDestroy(JNIEnv*, jclass, jint slot) {
    // 0 means a slot out of range; an empty slot still answers 1. Only the table's reference is
    // dropped, so the library states go when the last running call lets go of the enhancer.
    return guarded<jint>(1, [&] { return destroyEnhancer(slot); });
}

// ---- Capture -------------------------------------------------------------

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GAudioRecInit(JNIEnv* env, jclass, jint slot,
                                                          jbyteArray deviceName, jint nameLength,
                                                          jint bufferSize, jint sampleRate) {
    return guarded<jint>(codes::recInit::kBadNameArray, [&] {
        return jni::recorderInit(*getRecorder(slot), env, deviceName, nameLength, bufferSize, sampleRate);
    });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GAudioRecOpen(JNIEnv*, jclass, jint slot) {
    return guarded<jint>(codes::recOpen::kCaught, [&] { return getRecorder(slot)->open(); });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GAudioRecRead(JNIEnv* env, jclass, jint slot,
                                                          jbyteArray buffer, jint maxBytes,
                                                          jint timeoutMs) {
    return guarded<jint>(codes::recRead::kCaught, [&] {
        // Keeps both the recorder and the scratch buffer beside it alive while the read waits. If
        // GAudioRecClose empties the slot meanwhile, the read still has its buffer, and
        // recorderRead drops the data once it sees the recorder is no longer running.
        std::shared_ptr<RecorderSlot> s = getRecorderSlot(slot);
        return jni::recorderRead(s->rec, s->readBuf, env, buffer, maxBytes, timeoutMs);
    });
}

// Answers 0 for a slot out of range, and also while another close of the same slot is under way
// that began at most 9999 ticks ago: with a start at 5000, a second close at 14999 is turned away
// and one at 15000 goes ahead. Otherwise 1, even when closing threw.
JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GAudioRecClose(JNIEnv*, jclass, jint slot) {
    return guarded<jint>(1, [&] { return closeRecorder(slot); });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GAudioRecDevList(JNIEnv* env, jclass, jint slot,
                                                             jbyteArray buffer, jint bufferLength) {
    return guarded<jint>(0, [&] {
        device::DeviceList list;
        getRecorder(slot)->listDevices(bufferLength, list);
        // A null or short array answers the same as an empty list here; GAudioPlayDevList has a
        // separate code for it.
        return jni::deviceList(list, env, buffer, codes::devList::kNothing);
    });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GGetIfInCall(JNIEnv*, jclass) {
    return guarded<jint>(0, [] { return isInCall() ? 1 : 0; });
}

// ---- Playback ------------------------------------------------------------

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GAudioPlayInit(JNIEnv* env, jclass, jint slot,
                                                           jbyteArray deviceName, jint nameLength,
                                                           jint sampleRate, jint channels) {
    // This failure value covers an exception only when the player cannot be obtained; playerInit
    // catches its own and answers kRefused.
    return guarded<jint>(codes::playInit::kBadNameArray, [&] {
        return jni::playerInit(*getPlayer(slot), env, deviceName, nameLength, sampleRate, channels);
    });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GAudioPlayOpen(JNIEnv*, jclass, jint slot) {
    return guarded<jint>(codes::playOpen::kCaught, [&] { return getPlayer(slot)->open(); });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GAudioPlayWrite(JNIEnv* env, jclass, jint slot,
                                                            jbyteArray buffer, jint length) {
    return guarded<jint>(codes::playWrite::kCaught, [&] {
        // Holds the player and its writeBuf together, so a GAudioPlayClose during the write cannot
        // free the buffer being played from.
        std::shared_ptr<PlayerSlot> s = getPlayerSlot(slot);
        return jni::playerWrite(s->play, s->writeBuf, env, buffer, length);
    });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GAudioPlayGetSpeedup(JNIEnv*, jclass, jint slot) {
    // Goes through getPlayer, so asking about an empty slot makes a player there;
    // GAudioPlayGetQueue does the same.
    return guarded<jint>(0, [&] { return getPlayer(slot)->speedupState(); });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GAudioPlayGetQueue(JNIEnv*, jclass, jint slot) {
    return guarded<jint>(0, [&] { return getPlayer(slot)->queueLength(); });
}

// The slot is emptied before the player is closed, so a call arriving during the close gets a new
// player, not the closing one.
JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GAudioPlayClose(JNIEnv*, jclass, jint slot) {
    return guarded<jint>(1, [&] { return closePlayer(slot); });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GAudioPlayDevList(JNIEnv* env, jclass, jint slot,
                                                              jbyteArray buffer, jint bufferLength) {
    return guarded<jint>(codes::devList::kBadPlayerArray, [&] {
        // Fetched outside the inner try: failing to make the player answers kBadPlayerArray, while
        // an exception from listing the devices answers kNothing.
        std::shared_ptr<AudioPlay> p = getPlayer(slot);
        if (env == nullptr) return codes::devList::kNothing;
        try {
            device::DeviceList list;
            p->listDevices(bufferLength, list);
            // A null or too-short array gets GAudioPlayDevList's failure value.
            return jni::deviceList(list, env, buffer, codes::devList::kBadPlayerArray);
        } catch (...) {
            return codes::devList::kNothing;
        }
    });
}

// ---- Mixer ---------------------------------------------------------------

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GAudioCheckVolume(JNIEnv*, jclass) {
    // The outcome is dropped: Java gets 1 even when the check threw.
    guarded(0, [] { checkVolume(); return 0; });
    return 1;
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GDefDevIsHeadset(JNIEnv*, jclass) {
    return guarded<jint>(-1, [] { return guessHeadset(); });
}

// ---- Network -------------------------------------------------------------

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GUPNP(JNIEnv*, jclass, jint, jint port, jint release) {
    return guarded<jint>(codes::upnp::kCaught, [&] { return upnpMap(port, release); });
}

// The copy is a fixed 64 bytes, however short the address: a 63-byte array answers -2 and gets
// nothing. Without a mapper the answer is -1 before the array is looked at.
JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GGetUPNPExtIp(JNIEnv* env, jclass, jint, jbyteArray buffer) {
    return guarded<jint>(codes::upnpExtIp::kBadArray, [&] { return jni::externalAddress(env, buffer); });
}

// ---- Desktop -------------------------------------------------------------

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GGetIfIdle(JNIEnv*, jclass, jint, jint idleSeconds) {
    return guarded<jint>(-1, [&] { return idleCheck(idleSeconds); });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GSetProcessPriority(JNIEnv*, jclass, jint, jint priority) {
    return guarded<jint>(0, [&] { return setProcessPriority(priority) ? 1 : 0; });
}

JNIEXPORT jlong JNICALL Java_voxlane_Sonorix_GFindWindow(JNIEnv* env, jclass, jint, jbyteArray title,
                                                         jint titleLength) {
    // JavaTitle copies nothing when built; it keeps env and the array reference, and the bytes are
    // copied when read is called. Both are valid only on this thread and during this native call,
    // so the title must not be kept beyond it. The other window methods pass titles the same way.
    return guarded<jlong>(0, [&] { return findWindow(jni::JavaTitle(env, title), titleLength); });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GShowWindow(JNIEnv* env, jclass, jint, jbyteArray title,
                                                        jint titleLength, jint showCommand) {
    return guarded<jint>(codes::window::kCaught, [&] {
        return showWindow(jni::JavaTitle(env, title), titleLength, showCommand);
    });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GSetWindowLong(JNIEnv* env, jclass, jint, jbyteArray title,
                                                           jint titleLength, jint index, jlong value) {
    return guarded<jint>(codes::window::kCaught, [&] {
        return setWindowLong(jni::JavaTitle(env, title), titleLength, index, value);
    });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GSetWindowPos(JNIEnv* env, jclass, jint, jbyteArray title,
                                                          jint titleLength, jint x, jint y, jint width,
                                                          jint height, jint flags) {
    return guarded<jint>(codes::window::kCaught, [&] {
        return setWindowPos(jni::JavaTitle(env, title), titleLength, x, y, width, height,
                            flags);
    });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GMoveWindow(JNIEnv* env, jclass, jint, jbyteArray title,
                                                        jint titleLength, jint x, jint y, jint width,
                                                        jint height) {
    return guarded<jint>(codes::window::kCaught, [&] {
        return moveWindow(jni::JavaTitle(env, title), titleLength, x, y, width, height);
    });
}

JNIEXPORT jint JNICALL Java_voxlane_Sonorix_GSetParent(JNIEnv* env, jclass, jint, jbyteArray childTitle,
                                                       jint childTitleLength, jbyteArray parentTitle,
                                                       jint parentTitleLength) {
    return guarded<jint>(codes::window::kCaught, [&] {
        // Each title is checked against its own length when read. Both temporaries last until
        // setParent returns, so the order of reading them does not matter.
        return setParent(jni::JavaTitle(env, childTitle), childTitleLength, jni::JavaTitle(env, parentTitle),
                         parentTitleLength);
    });
}

}  // extern "C"
