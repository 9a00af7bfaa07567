// Clang's thread-safety attributes, empty for other compilers. The clang
// builds compile with -Wthread-safety -Werror, so a field marked as guarded
// by a lock cannot be touched without it.
#pragma once

#if defined(__clang__)
#define SONORIX_TSA(x) __attribute__((x))
#else
#define SONORIX_TSA(x)
#endif

#define SONORIX_CAPABILITY(x) SONORIX_TSA(capability(x))
#define SONORIX_SCOPED_CAPABILITY SONORIX_TSA(scoped_lockable)
#define SONORIX_GUARDED_BY(x) SONORIX_TSA(guarded_by(x))
#define SONORIX_PT_GUARDED_BY(x) SONORIX_TSA(pt_guarded_by(x))
#define SONORIX_REQUIRES(...) SONORIX_TSA(requires_capability(__VA_ARGS__))
#define SONORIX_EXCLUDES(...) SONORIX_TSA(locks_excluded(__VA_ARGS__))
#define SONORIX_ACQUIRE(...) SONORIX_TSA(acquire_capability(__VA_ARGS__))
#define SONORIX_RELEASE(...) SONORIX_TSA(release_capability(__VA_ARGS__))
#define SONORIX_TRY_ACQUIRE(...) SONORIX_TSA(try_acquire_capability(__VA_ARGS__))
#define SONORIX_NO_THREAD_SAFETY_ANALYSIS SONORIX_TSA(no_thread_safety_analysis)
