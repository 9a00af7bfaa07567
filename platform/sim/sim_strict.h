// The simulator's strict winmm mode (SONORIX_SIM_STRICT=winmm, or
// setStrictWinmm on a simulated driver). The simulated drivers then notify
// where winmm does: open and close notifications on the thread that opens or
// closes, the blocks a reset hands back on the resetting thread, data on the
// driver's own thread. Like a Win32 backend must, they hand the application's
// callback to a device thread (platform/portable/device_thread.h), and they
// end the process with a message when
// - any wave function is called from inside one of their callbacks,
// - the application's callback runs inside one of their callbacks,
// - the application gets a notification after its close notification, or
//   its close notification while another of its callbacks runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/kernel.h"
#include "platform/wave.h"

namespace sonorix::sim::strict {

// SONORIX_SIM_STRICT=winmm.
bool fromEnvironment();

[[noreturn]] void fail(const char* what, uint32_t msg = 0);

// Marks the calling thread as inside a driver callback, for its lifetime.
class InDriverCallback {
public:
    InDriverCallback();
    ~InDriverCallback();
    InDriverCallback(const InDriverCallback&) = delete;
    InDriverCallback& operator=(const InDriverCallback&) = delete;
};

// Every wave function of the simulated drivers begins with this.
void waveCall(const char* function);

// The kernel of the device threads: the simulator's own, never the one a
// test installs and scripts.
platform::Kernel& threadKernel();

// What the application sees of one device: its callback, wrapped so that the
// rules above are checked where the application gets its notifications. A
// driver keeps each record until its own reset, so a late notification is
// still checked against a record that exists.
struct Seen {
    platform::WaveCallback callback = nullptr;
    uintptr_t instance = 0;
    uint32_t closeMessage = 0;
    // Called after each of the application's callbacks has returned; it
    // counts the callback in `delivered` under the driver's lock, so that a
    // driver that sees every callback counted may drop the record.
    std::function<void(Seen&, uint32_t msg)> returned;

    std::atomic<bool> closed{false};
    std::atomic<int> running{0};
    std::atomic<uint64_t> delivered{0};  // the application's callbacks that returned

    static void callbackOf(platform::WaveHandle h, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t p2);
};

}  // namespace sonorix::sim::strict
