// Simulated mixer service for tests.
#pragma once

#include "platform/portable/null_services.h"

namespace sonorix::sim {

class SimMixer : public platform::NullMixer {
public:
    // Back to the state of a fresh simulation.
    void reset() {}
};

}  // namespace sonorix::sim
