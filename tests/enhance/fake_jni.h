// A JNI environment that knows byte arrays and nothing else, so the native
// methods can be called from GoogleTest. Region calls outside an array raise
// a pending exception as the JVM does; any call made while one is pending,
// and any call of a function the fake does not provide, is a recorded fault.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace sonorix::test {

class FakeJni {
public:
    struct Array {
        std::vector<jbyte> bytes;
    };

    FakeJni() {
        std::memset(&table_, 0, sizeof table_);
        // Every entry the library must not use traps into a recorded fault.
        void** slots = reinterpret_cast<void**>(&table_);
        for (size_t i = 4; i < sizeof table_ / sizeof(void*); ++i) slots[i] = reinterpret_cast<void*>(&unexpected);
        table_.GetArrayLength = &getArrayLength;
        table_.GetByteArrayRegion = &getRegion;
        table_.SetByteArrayRegion = &setRegion;
        table_.ExceptionCheck = &exceptionCheck;
        env_.functions = &table_;
        current() = this;
    }
    ~FakeJni() { current() = nullptr; }
    FakeJni(const FakeJni&) = delete;
    FakeJni& operator=(const FakeJni&) = delete;

    JNIEnv* env() { return &env_; }
    static jbyteArray handle(Array& a) { return reinterpret_cast<jbyteArray>(&a); }

    int reads = 0;             // GetByteArrayRegion calls
    jsize lastReadLength = -1; // length asked for by the last of them
    int writes = 0;            // SetByteArrayRegion calls
    bool pending = false;      // an exception is pending
    int faults = 0;            // calls after an exception, or of entries not provided

private:
    static FakeJni*& current() {
        static FakeJni* c = nullptr;
        return c;
    }
    static Array& of(jarray a) { return *reinterpret_cast<Array*>(a); }
    static void enter() {
        if (current()->pending) ++current()->faults;
    }
    static bool outside(jarray a, jsize start, jsize len) {
        const auto size = jsize(of(a).bytes.size());
        return start < 0 || len < 0 || start > size || len > size - start;
    }

    static void JNICALL unexpected() { ++current()->faults; }
    static jsize JNICALL getArrayLength(JNIEnv*, jarray a) {
        enter();
        if (a == nullptr) {
            ++current()->faults;  // the JVM crashes here
            return 0;
        }
        return jsize(of(a).bytes.size());
    }
    static void JNICALL getRegion(JNIEnv*, jbyteArray a, jsize start, jsize len, jbyte* buf) {
        enter();
        ++current()->reads;
        current()->lastReadLength = len;
        if (a == nullptr) {
            ++current()->faults;
            return;
        }
        if (outside(a, start, len)) {
            current()->pending = true;
            return;
        }
        if (len > 0) std::memcpy(buf, of(a).bytes.data() + start, size_t(len));
    }
    static void JNICALL setRegion(JNIEnv*, jbyteArray a, jsize start, jsize len, const jbyte* buf) {
        enter();
        ++current()->writes;
        if (a == nullptr) {
            ++current()->faults;
            return;
        }
        if (outside(a, start, len)) {
            current()->pending = true;
            return;
        }
        if (len > 0) std::memcpy(of(a).bytes.data() + start, buf, size_t(len));
    }
    static jboolean JNICALL exceptionCheck(JNIEnv*) { return current()->pending ? JNI_TRUE : JNI_FALSE; }

    JNINativeInterface_ table_;
    JNIEnv env_;
};

}  // namespace sonorix::test
