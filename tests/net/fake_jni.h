// A JNI environment with just the array calls, over plain byte vectors, so
// that the copy into a Java array can be checked without a virtual machine.
#pragma once

#include <jni.h>

#include <cstring>
#include <vector>

namespace sonorix::test {

class FakeJni {
public:
    FakeJni() {
        table_.GetArrayLength = &getArrayLength;
        table_.SetByteArrayRegion = &setByteArrayRegion;
        env_.functions = &table_;
    }

    JNIEnv* env() { return &env_; }

    // A Java byte array of n bytes, each set to fill.
    struct Array {
        std::vector<jbyte> bytes;
        int sets = 0;  // SetByteArrayRegion calls
        bool outOfBounds = false;  // a call the VM would have answered with an exception
    };
    static jbyteArray handle(Array& a) { return reinterpret_cast<jbyteArray>(&a); }

private:
    static Array& of(jarray a) { return *reinterpret_cast<Array*>(a); }
    static jsize JNICALL getArrayLength(JNIEnv*, jarray a) { return static_cast<jsize>(of(a).bytes.size()); }
    static void JNICALL setByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize len, const jbyte* buf) {
        Array& arr = of(a);
        ++arr.sets;
        if (start < 0 || len < 0 || size_t(start) + size_t(len) > arr.bytes.size()) {
            arr.outOfBounds = true;
            return;
        }
        std::memcpy(arr.bytes.data() + start, buf, size_t(len));
    }

    JNINativeInterface_ table_{};
    JNIEnv env_{};
};

}  // namespace sonorix::test
