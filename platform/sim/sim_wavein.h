// Simulated wavein service for tests.
#pragma once

#include "platform/portable/null_services.h"

namespace sonorix::sim {

class SimWaveIn : public platform::NullWaveIn {
public:
    // Back to the state of a fresh simulation.
    void reset() {}
};

}  // namespace sonorix::sim
