// One notification thread per open wave device, for drivers whose callback
// may only signal (winmm: "calling other wave functions will cause
// deadlock"). The driver's callback records the message in a fixed ring of
// the device and sets an event; a thread of the device hands every message,
// in order, to the application's callback. So the application's work, its
// wave calls and a reopen of the device included, never runs inside the
// driver's callback, whichever thread the driver notifies on (winmm sends
// open and close notifications on the thread that opens or closes, the
// blocks a reset hands back on the resetting thread).
//
// What the application's callback can then rely on:
// - every notification of one device comes on that device's thread, one at
//   a time, in the order the driver sent them;
// - open, reset and close never wait for that thread; a callback may close
//   and reopen its own device;
// - the close notification comes last, after every other callback of the
//   device has returned; the thread ends after it;
// - a driver that never closes keeps its thread waiting, abandoned like a
//   close worker: nothing ever joins it;
// - a driver callback that arrives after the close notification (a thread
//   that entered late) is dropped: it reaches no application callback and
//   touches no freed memory, since device records are recycled, never freed.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/kernel.h"
#include "platform/wave.h"

namespace sonorix::platform {

// Opens the device through raw with the ring's own callback and instance.
using RawWaveOpen = std::function<uint32_t(WaveHandle* out, WaveCallback callback, uintptr_t instance)>;
using RawWaveClose = std::function<uint32_t(WaveHandle h)>;

// Opens through raw; on success the device's notifications reach callback
// (with instance) on a thread of the device, and closeMessage is the last of
// them. When no thread can be made the device is closed again through
// rawClose and the result is MMSYSERR_NOMEM. k provides the thread and the
// event; it must not be a kernel that tests script.
uint32_t openWithDeviceThread(Kernel& k, WaveHandle* out, WaveCallback callback, uintptr_t instance,
                              uint32_t closeMessage, const RawWaveOpen& raw, const RawWaveClose& rawClose);

// Device threads running now (opened and not yet past their close message).
int deviceThreadsRunning();
// Device records made so far: they are recycled, never freed, so this stays
// near the most devices open at once.
int deviceThreadRecords();
// Data notifications lost because a device's ring was full (never the close
// notification, which has a place of its own).
uint64_t deviceThreadOverflows();

}  // namespace sonorix::platform
