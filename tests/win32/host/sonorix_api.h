// The 37 exported native methods, looked up by name in the loaded library
// (sonorix.dll under Wine, libsonorix.so on Linux) and called the way a JVM
// calls them: environment, class, then the Java parameters.
#pragma once

#include <jni.h>

#include <string>

namespace host {

// One row per method: return type, name, then the Java parameter types without the leading JNIEnv
// and jclass. The list is expanded with a different X for the Api fields, the export names and the
// lookups, so a new method needs a row here and a higher kMethodCount. Lookup goes by name alone
// and casts the address to the type given here. A wrong parameter type therefore still compiles
// and resolves, but the call passes its arguments wrongly. A row may end after the name, as
// GDestroy does, when the method takes no Java arguments.
#define SONORIX_METHODS(X)                                                                        \
    X(jint, GInit, jint, jint)                                                                    \
    X(jint, GDestroy)                                                                             \
    X(jint, GetVersion)                                                                           \
    X(jint, GDisableCommDevice)                                                                   \
    X(jint, GSetLoglevel, jint, jint)                                                             \
    X(jint, GSetJittersize, jint, jint)                                                           \
    X(jint, GSetSpeedup, jint, jint)                                                              \
    X(jint, GUTFTest, jint, jbyteArray)                                                           \
    X(jint, GKeltoSpeexInit, jint, jint, jint, jint, jint, jint, jfloat, jint, jint)              \
    X(jint, GKeltoSpeexProcess, jint, jbyteArray, jint, jbyteArray, jint)                         \
    X(jint, GKeltoSpeexGetObjID, jint)                                                            \
    X(jint, GKeltoSpeexDestroy, jint)                                                             \
    X(jint, GAudioRecInit, jint, jbyteArray, jint, jint, jint)                                    \
    X(jint, GAudioRecOpen, jint)                                                                  \
    X(jint, GAudioRecRead, jint, jbyteArray, jint, jint)                                          \
    X(jint, GAudioRecClose, jint)                                                                 \
    X(jint, GAudioRecDevList, jint, jbyteArray, jint)                                             \
    X(jint, GGetIfInCall)                                                                         \
    X(jint, GAudioPlayInit, jint, jbyteArray, jint, jint, jint)                                   \
    X(jint, GAudioPlayOpen, jint)                                                                 \
    X(jint, GAudioPlayWrite, jint, jbyteArray, jint)                                              \
    X(jint, GAudioPlayGetSpeedup, jint)                                                           \
    X(jint, GAudioPlayGetQueue, jint)                                                             \
    X(jint, GAudioPlayClose, jint)                                                                \
    X(jint, GAudioPlayDevList, jint, jbyteArray, jint)                                            \
    X(jint, GAudioCheckVolume)                                                                    \
    X(jint, GDefDevIsHeadset)                                                                     \
    X(jint, GUPNP, jint, jint, jint)                                                              \
    X(jint, GGetUPNPExtIp, jint, jbyteArray)                                                      \
    X(jint, GGetIfIdle, jint, jint)                                                               \
    X(jint, GSetProcessPriority, jint, jint)                                                      \
    X(jlong, GFindWindow, jint, jbyteArray, jint)                                                 \
    X(jint, GShowWindow, jint, jbyteArray, jint, jint)                                            \
    X(jint, GSetWindowLong, jint, jbyteArray, jint, jint, jlong)                                  \
    X(jint, GSetWindowPos, jint, jbyteArray, jint, jint, jint, jint, jint, jint)                  \
    X(jint, GMoveWindow, jint, jbyteArray, jint, jint, jint, jint, jint)                          \
    X(jint, GSetParent, jint, jbyteArray, jint, jbyteArray, jint)

// Kept by hand next to the list; a static_assert beside the name table stops the build when the
// two differ. It is also the length to use when walking methodNames(), since that array has no
// null entry at its end.
constexpr int kMethodCount = 37;

// Typed function pointers, null until loadApi fills them. When loadApi returns false some may
// still be null, so main exits before running a group. Test groups can hand a field to jcall,
// which supplies the environment and a null class ahead of the Java arguments.
struct Api {
// The GInit row becomes jint(JNICALL* GInit)(JNIEnv*, jclass, jint, jint). For GDestroy the
// variadic part is empty, and __VA_OPT__ drops the comma that would otherwise dangle after jclass.
// JNICALL carries the platform's calling convention, which must match the library's on 32-bit
// Windows.
#define SONORIX_FIELD(R, name, ...) R(JNICALL* name)(JNIEnv*, jclass __VA_OPT__(, ) __VA_ARGS__) = nullptr;
    SONORIX_METHODS(SONORIX_FIELD)
#undef SONORIX_FIELD
};

// Loads the library and resolves every method; on failure says why.
bool loadApi(const std::string& path, Api* api, std::string* error);

// The names of the 37 methods as exported.
const char* const* methodNames();

}  // namespace host
