// Factories of the Linux services, one per subfolder. Each is called once,
// on first use of the backend, and its object lives until the process ends.
#pragma once

#include "platform/backend.h"

namespace sonorix::platform::lnx {

WaveIn* makeWaveIn();    // pulse/
WaveOut* makeWaveOut();  // pulse/
Mixer* makeMixer();      // pulse/
Kernel* makeKernel();    // kernel/
Desktop* makeSessionDesktop();  // session/ (X11 and Wayland)
Gateway* makeGateway();  // upnp/

}  // namespace sonorix::platform::lnx
