// Simulated desktop service for tests.
#pragma once

#include "platform/portable/null_services.h"

namespace sonorix::sim {

class SimDesktop : public platform::NullDesktop {
public:
    // Back to the state of a fresh simulation.
    void reset() {}
};

}  // namespace sonorix::sim
