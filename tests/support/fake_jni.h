// A JNI environment of our own for tests that call the native methods
// without a JVM. Only the array functions the library may use are filled
// in; any other entry is null, so an unexpected JNI call crashes the test.
// It mirrors the JVM's rules: an out-of-range region copy raises a pending
// exception and copies nothing, and any JNI call while one is pending is a
// fault (the library must never do that).
#pragma once

#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace sonorix::testing {

class FakeJni {
public:
    FakeJni() {
        table_.GetArrayLength = &getArrayLength;
        table_.GetByteArrayRegion = &getByteArrayRegion;
        table_.SetByteArrayRegion = &setByteArrayRegion;
        env_.env.functions = &table_;
        env_.owner = this;
    }
    FakeJni(const FakeJni&) = delete;
    FakeJni& operator=(const FakeJni&) = delete;

    // One environment per thread, as in a JVM.
    JNIEnv* env() { return &env_.env; }

    // A new Java byte array of n bytes (filled with fill); owned by this env.
    jbyteArray newArray(size_t n, jbyte fill = 0) {
        arrays_.push_back(std::make_unique<Array>());
        arrays_.back()->bytes.assign(n, fill);
        return reinterpret_cast<jbyteArray>(arrays_.back().get());
    }
    static std::vector<jbyte>& bytes(jbyteArray a) { return reinterpret_cast<Array*>(a)->bytes; }

    bool exceptionPending() const { return pending_; }
    // What Java does when the native method returns: the exception is thrown there.
    void clearException() { pending_ = false; }
    int jniCalls() const { return calls_; }

private:
    struct Array {
        std::vector<jbyte> bytes;
    };

    struct Env {
        JNIEnv env;  // first: the library sees a JNIEnv*
        FakeJni* owner;
    };

    static FakeJni& self(JNIEnv* env) {
        FakeJni* f = env ? reinterpret_cast<Env*>(env)->owner : nullptr;
        if (f == nullptr || env != &f->env_.env) {
            std::fprintf(stderr, "fake JNI: call with a foreign environment\n");
            std::abort();
        }
        f->calls_++;
        if (f->pending_) {
            std::fprintf(stderr, "fake JNI: JNI call while an exception is pending\n");
            std::abort();
        }
        return *f;
    }
    static Array* array(jarray a) {
        if (a == nullptr) {
            std::fprintf(stderr, "fake JNI: null array passed to JNI (the JVM would crash)\n");
            std::abort();
        }
        return reinterpret_cast<Array*>(a);
    }
    static jsize JNICALL getArrayLength(JNIEnv* env, jarray a) {
        self(env);
        return jsize(array(a)->bytes.size());
    }
    static void JNICALL getByteArrayRegion(JNIEnv* env, jbyteArray a, jsize start, jsize len, jbyte* buf) {
        FakeJni& f = self(env);
        Array* arr = array(a);
        if (start < 0 || len < 0 || size_t(start) + size_t(len) > arr->bytes.size()) {
            f.pending_ = true;
            return;
        }
        if (len) std::memcpy(buf, arr->bytes.data() + start, size_t(len));
    }
    static void JNICALL setByteArrayRegion(JNIEnv* env, jbyteArray a, jsize start, jsize len, const jbyte* buf) {
        FakeJni& f = self(env);
        Array* arr = array(a);
        if (start < 0 || len < 0 || size_t(start) + size_t(len) > arr->bytes.size()) {
            f.pending_ = true;
            return;
        }
        if (len) std::memcpy(arr->bytes.data() + start, buf, size_t(len));
    }

    JNINativeInterface_ table_{};
    Env env_{};
    std::vector<std::unique_ptr<Array>> arrays_;
    bool pending_ = false;
    int calls_ = 0;
};

}  // namespace sonorix::testing
