// A JNI environment of the host's own: Java byte arrays are host records,
// and the function table holds only the array functions the library may
// use. Every other slot traps. Like -Xcheck:jni, it records every misuse
// the library makes: a null array handed to a JNI function, a call while an
// exception is pending, an out-of-range region (which raises the pending
// ArrayIndexOutOfBounds a JVM would raise).
#pragma once

#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace host {

struct JArray {
    uint32_t magic = 0x4A415252;  // 'JARR'
    std::vector<jbyte> bytes;
};

struct JniStats {
    int nullArray = 0;         // JNI array function given a null array (a JVM crashes)
    int callWhilePending = 0;  // JNI call with an exception pending (a JVM warns or aborts)
    int badHandle = 0;         // an array handle the host never made
    int outOfBounds = 0;       // region outside the array: exception raised
    int calls = 0;
    bool pending = false;      // the exception a JVM would throw on return
};

JniStats& stats();

class Array {
public:
    explicit Array(size_t n, jbyte fill = 0) { a_.bytes.assign(n, fill); }
    Array(const void* data, size_t n) {
        a_.bytes.resize(n);
        if (n) std::memcpy(a_.bytes.data(), data, n);
    }
    static Array of(const std::string& s) { return Array(s.data(), s.size()); }
    jbyteArray get() { return reinterpret_cast<jbyteArray>(&a_); }
    jbyte* data() { return a_.bytes.data(); }
    size_t size() const { return a_.bytes.size(); }
    std::vector<jbyte>& bytes() { return a_.bytes; }

private:
    JArray a_;
};

JNIEnv* env();

// Java's side of returning from a native method: a pending exception is
// thrown to the caller, so the next native call starts clean.
inline bool takePending() {
    bool p = stats().pending;
    stats().pending = false;
    return p;
}

}  // namespace host
