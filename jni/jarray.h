// Checked copies between Java byte arrays and native memory. Each checks the
// array for null and its length before copying, so the library never goes on
// with stale bytes and never leaves a pending exception behind a later call.
#pragma once

#include <jni.h>

#include <cstdint>

namespace sonorix::jarray {

// Length of the array, or -1 for a null array or environment.
inline jsize length(JNIEnv* env, jbyteArray a) {
    if (env == nullptr || a == nullptr) return -1;
    return env->GetArrayLength(a);
}

// Copies the first n bytes of the array into dst. False (nothing copied) when
// the array is null or shorter than n, or n is negative.
inline bool getBytes(JNIEnv* env, jbyteArray a, jsize n, void* dst) {
    if (n < 0 || length(env, a) < n) return false;
    if (n > 0) env->GetByteArrayRegion(a, 0, n, static_cast<jbyte*>(dst));
    return true;
}

// Copies n native bytes into the start of the array. False (nothing copied)
// when the array is null or shorter than n, or n is negative.
inline bool setBytes(JNIEnv* env, jbyteArray a, jsize n, const void* src) {
    if (n < 0 || length(env, a) < n) return false;
    if (n > 0) env->SetByteArrayRegion(a, 0, n, static_cast<const jbyte*>(src));
    return true;
}

}  // namespace sonorix::jarray
