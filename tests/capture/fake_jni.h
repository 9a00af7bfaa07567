// A JNI environment with just the three array calls the library uses, over
// plain byte vectors. A call outside an array's bounds is counted (a real VM
// would raise an exception and copy nothing), so tests can assert there was
// none.
#pragma once

#include <jni.h>

#include <cstring>
#include <vector>

namespace sonorix::testing {

struct FakeArray {
    std::vector<jbyte> bytes;
};

class FakeJni {
public:
    FakeJni() {
        table_ = {};
        table_.GetArrayLength = [](JNIEnv* env, jarray a) -> jsize {
            (void)env;
            return jsize(reinterpret_cast<FakeArray*>(a)->bytes.size());
        };
        table_.GetByteArrayRegion = [](JNIEnv* env, jbyteArray a, jsize start, jsize len, jbyte* buf) {
            auto& v = reinterpret_cast<FakeArray*>(a)->bytes;
            if (start < 0 || len < 0 || size_t(start) + size_t(len) > v.size()) {
                ++self(env).outOfBounds;
                return;
            }
            if (len > 0) std::memcpy(buf, v.data() + start, size_t(len));
        };
        table_.SetByteArrayRegion = [](JNIEnv* env, jbyteArray a, jsize start, jsize len, const jbyte* buf) {
            auto& v = reinterpret_cast<FakeArray*>(a)->bytes;
            if (start < 0 || len < 0 || size_t(start) + size_t(len) > v.size()) {
                ++self(env).outOfBounds;
                return;
            }
            if (len > 0) std::memcpy(v.data() + start, buf, size_t(len));
        };
        env_.functions = &table_;
    }
    FakeJni(const FakeJni&) = delete;
    FakeJni& operator=(const FakeJni&) = delete;

    JNIEnv* env() { return &env_; }
    static jbyteArray array(FakeArray& a) { return reinterpret_cast<jbyteArray>(&a); }

    // Standard layout with the environment first, so an environment pointer
    // converts back to its FakeJni.
    JNIEnv env_;
    JNINativeInterface_ table_;
    int outOfBounds = 0;

private:
    static FakeJni& self(JNIEnv* env) { return *reinterpret_cast<FakeJni*>(env); }
};

}  // namespace sonorix::testing
