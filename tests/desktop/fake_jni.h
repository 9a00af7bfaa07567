// A JNI environment without a virtual machine: byte arrays live in native
// memory, and the environment offers only the array calls the library may
// use. Any other JNI call would jump through a null entry and crash the
// test. An out-of-bounds region copy is recorded as the exception the
// virtual machine would raise.
#pragma once

#include <jni.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace sonorix::test {

class FakeJni {
public:
    FakeJni() {
        functions_.GetArrayLength = &getArrayLength;
        functions_.GetByteArrayRegion = &getRegion;
        functions_.SetByteArrayRegion = &setRegion;
        env_.functions = &functions_;
        current() = this;
    }
    ~FakeJni() { current() = nullptr; }
    FakeJni(const FakeJni&) = delete;
    FakeJni& operator=(const FakeJni&) = delete;

    JNIEnv* env() { return &env_; }

    // A Java byte array holding exactly these bytes.
    jbyteArray array(const std::string& bytes) {
        arrays_.push_back(std::make_unique<Array>());
        arrays_.back()->bytes.assign(bytes.begin(), bytes.end());
        return reinterpret_cast<jbyteArray>(arrays_.back().get());
    }

    int regionReads() const { return reads_; }
    int pendingExceptions() const { return exceptions_; }

private:
    struct Array {
        std::vector<char> bytes;
    };
    static Array* of(jarray a) { return reinterpret_cast<Array*>(a); }
    static FakeJni*& current() {
        static FakeJni* c = nullptr;
        return c;
    }

    static jsize JNICALL getArrayLength(JNIEnv*, jarray a) { return jsize(of(a)->bytes.size()); }
    static void JNICALL getRegion(JNIEnv*, jbyteArray a, jsize start, jsize n, jbyte* dst) {
        FakeJni* self = current();
        ++self->reads_;
        Array* arr = of(a);
        if (start < 0 || n < 0 || size_t(start) + size_t(n) > arr->bytes.size()) {
            ++self->exceptions_;
            return;
        }
        std::memcpy(dst, arr->bytes.data() + start, size_t(n));
    }
    static void JNICALL setRegion(JNIEnv*, jbyteArray a, jsize start, jsize n, const jbyte* src) {
        FakeJni* self = current();
        Array* arr = of(a);
        if (start < 0 || n < 0 || size_t(start) + size_t(n) > arr->bytes.size()) {
            ++self->exceptions_;
            return;
        }
        std::memcpy(arr->bytes.data() + start, src, size_t(n));
    }

    JNINativeInterface_ functions_{};
    JNIEnv env_{};
    std::vector<std::unique_ptr<Array>> arrays_;
    int reads_ = 0;
    int exceptions_ = 0;
};

}  // namespace sonorix::test
