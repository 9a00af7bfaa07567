// The simulated backend: scripted devices and injectable faults for tests.
// Linking the sim library makes it the native backend.
#pragma once

#include "platform/backend.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_gateway.h"
#include "platform/sim/sim_kernel.h"
#include "platform/sim/sim_mixer.h"
#include "platform/sim/sim_wavein.h"
#include "platform/sim/sim_waveout.h"

namespace sonorix::sim {

SimKernel& kernel();
SimWaveIn& waveIn();
SimWaveOut& waveOut();
SimMixer& mixer();
SimDesktop& desktop();
SimGateway& gateway();

const platform::Backend& backend();

// Every simulated service back to its initial state.
void resetAll();

}  // namespace sonorix::sim
