// Shared state of the host program's test groups.
#pragma once

#include <string>

#include "fake_jni.h"
#include "harness.h"
#include "sonorix_api.h"

namespace host {

extern Api api;
extern std::string libraryPath;
extern std::string fixtureDir;  // --fixture: the project's sample call (near.wav, far.wav)

// Calls a native method the way a JVM does (JNIEnv, a class, the Java
// arguments), then checks that the library misused nothing of JNI during
// the call. pending is set when the call left an exception to be thrown.
template <class F, class... A>
auto jcall(const char* what, F fn, A... args) {
    JniStats before = stats();
    auto r = fn(env(), nullptr, args...);
    JniStats& s = stats();
    if (s.nullArray != before.nullArray) harness().fail(std::string(what) + ": JNI called with a null array");
    if (s.callWhilePending != before.callWhilePending)
        harness().fail(std::string(what) + ": JNI called with an exception pending");
    if (s.badHandle != before.badHandle) harness().fail(std::string(what) + ": JNI given a foreign array");
    return r;
}

// Number of JNI array calls made so far (to prove an array was not read).
inline int jniCalls() { return stats().calls; }

using Group = void (*)();
void registerGroup(const char* name, Group g);

}  // namespace host

#define HOST_GROUP(name)                                                          \
    static void group_##name();                                                   \
    static const bool registered_##name = (::host::registerGroup(#name, group_##name), true); \
    static void group_##name()
