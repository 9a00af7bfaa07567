// Factories of the Win32 services, one per subfolder. Each is called once,
// on first use of the backend, and its object lives until the process ends.
#pragma once

#include "platform/backend.h"

namespace sonorix::platform::win {

WaveIn* makeWaveIn();    // winmm/
WaveOut* makeWaveOut();  // winmm/
Mixer* makeMixer();      // winmm/
Kernel* makeKernel();    // kernel/
Desktop* makeDesktop();  // user32/
Gateway* makeGateway();  // upnp/

}  // namespace sonorix::platform::win
