// Libraries the Linux backend loads at run time rather than linking: the
// sound server's client (libpulse) and X11 with its screen-saver extension.
// libsonorix.so needs only the C runtime to load; a machine without one of
// these libraries loses what it serves and nothing else.
//
// Each library is opened once, on first use, by its stable soname; it counts
// as present only when every function the backend calls resolves. The
// backend keeps calling the functions by their own names: for each library a
// file of trampolines (pulse_functions.cpp, x11_functions.cpp,
// xss_functions.cpp) defines them, forwarding to the resolved pointers, and
// answers a failure (null, -1, 0, a failed state) while the library is
// missing. After the first call a lookup is one acquire load: no lock, no
// allocation, fit for the audio paths.
//
// The lists of functions (*_functions.inc) are generated from the libraries'
// headers by scripts/gen-runtime-symbols.py; a backend change that calls a
// function not yet listed fails to link (undefined reference) until the
// list is made again.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

namespace sonorix::platform::lnx {

class RuntimeLibrary {
public:
    // `names` and `slots` hold `count` entries and outlive the object.
    constexpr RuntimeLibrary(const char* soname, const char* const* names, void** slots, size_t count)
        : soname_(soname), names_(names), slots_(slots), count_(count) {}
    RuntimeLibrary(const RuntimeLibrary&) = delete;
    RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

    // Opens the library on the first call (any thread); true when it and
    // every function resolved. Never closed again.
    bool available() noexcept {
        if (!loaded_.load(std::memory_order_acquire)) load();
        return present_;
    }

    // Function `i`, or null while the library is missing.
    void* function(size_t i) noexcept { return available() ? slots_[i] : nullptr; }

    const char* soname() const { return soname_; }

private:
    void load() noexcept;

    const char* soname_;
    const char* const* names_;
    void** slots_;
    size_t count_;
    std::mutex m_;
    std::atomic<bool> loaded_{false};
    bool present_ = false;  // written once before loaded_ is set
};

// The three libraries; each call opens its library on first use.
bool pulseAvailable() noexcept;
bool x11Available() noexcept;
bool screenSaverAvailable() noexcept;

}  // namespace sonorix::platform::lnx
