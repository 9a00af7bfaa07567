// The platform seam: one table of services per backend. The core reaches
// the system only through these interfaces; exactly one backend library
// (linux, win32 or sim) provides nativeBackend().
#pragma once

#include "platform/desktop.h"
#include "platform/gateway.h"
#include "platform/kernel.h"
#include "platform/mixer.h"
#include "platform/wave.h"

namespace sonorix::platform {

struct Backend {
    WaveIn* waveIn;
    WaveOut* waveOut;
    Mixer* mixer;
    Kernel* kernel;
    Desktop* desktop;
    Gateway* gateway;
};

// Provided by the backend library linked in. Its objects are created on
// first use and never destroyed, so unloading tears nothing down.
const Backend& nativeBackend();

// The backend in use: the one installed, else nativeBackend().
const Backend& backend();

// Tests install a backend of their own; null returns to nativeBackend().
void installBackend(const Backend* b);

inline WaveIn& waveIn() { return *backend().waveIn; }
inline WaveOut& waveOut() { return *backend().waveOut; }
inline Mixer& mixer() { return *backend().mixer; }
inline Kernel& kernel() { return *backend().kernel; }
inline Desktop& desktop() { return *backend().desktop; }
inline Gateway& gateway() { return *backend().gateway; }

}  // namespace sonorix::platform
