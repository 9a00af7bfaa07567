// Clang's thread-safety analysis: the attributes (empty for other
// compilers) and a mutex the analysis understands. The clang builds compile
// with -Wthread-safety -Werror, so a field marked as guarded by a lock cannot
// be touched without it, and a function that needs a lock cannot be called
// without it.
#pragma once

#include <mutex>

#if defined(__clang__)
#define SONORIX_TSA(x) __attribute__((x))
#else
#define SONORIX_TSA(x)
#endif

#define SONORIX_CAPABILITY(x) SONORIX_TSA(capability(x))
#define SONORIX_SCOPED_CAPABILITY SONORIX_TSA(scoped_lockable)
#define SONORIX_GUARDED_BY(x) SONORIX_TSA(guarded_by(x))
#define SONORIX_REQUIRES(...) SONORIX_TSA(requires_capability(__VA_ARGS__))
#define SONORIX_ACQUIRE(...) SONORIX_TSA(acquire_capability(__VA_ARGS__))
#define SONORIX_RELEASE(...) SONORIX_TSA(release_capability(__VA_ARGS__))
#define SONORIX_TRY_ACQUIRE(...) SONORIX_TSA(try_acquire_capability(__VA_ARGS__))
#define SONORIX_ASSERT_CAPABILITY(x) SONORIX_TSA(assert_capability(x))
#define SONORIX_NO_THREAD_SAFETY_ANALYSIS SONORIX_TSA(no_thread_safety_analysis)

namespace sonorix::platform {

// A std::mutex the analysis follows (it is one, for condition variables).
class SONORIX_CAPABILITY("mutex") Mutex : public std::mutex {
public:
    void lock() SONORIX_ACQUIRE() { std::mutex::lock(); }
    void unlock() SONORIX_RELEASE() { std::mutex::unlock(); }
    // Tells the analysis the mutex is held by a lock it cannot see (a
    // std::unique_lock kept for a condition variable).
    void assertHeld() const SONORIX_ASSERT_CAPABILITY(this) {}
};

// Holds a Mutex for a scope.
class SONORIX_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& m) SONORIX_ACQUIRE(m) : m_(m) { m_.lock(); }
    ~MutexLock() SONORIX_RELEASE() { m_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_;
};

}  // namespace sonorix::platform
