// Machine-dependent JNI types for 64-bit Windows. The JDK on this build
// machine ships only the Linux variant, whose JNIEXPORT is a visibility
// attribute that PE targets ignore (the linker would then export every
// symbol). Here JNIEXPORT marks exactly the native methods for export.
#ifndef SONORIX_WIN32_JNI_MD_H
#define SONORIX_WIN32_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

// 32-bit int as on every JDK target (the JDK's own Windows header spells it
// long, which has the same size and layout on Win64); int keeps the core's
// int32_t arithmetic free of long/int mismatches across both platforms.
typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
