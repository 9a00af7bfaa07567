#include "device/state.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace sonorix {

const char* stateName(DeviceState s) {
    switch (s) {
        case DeviceState::Created: return "Created";
        case DeviceState::Ready: return "Ready";
        case DeviceState::Closing: return "Closing";
        case DeviceState::Opening: return "Opening";
        case DeviceState::Running: return "Running";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& os, DeviceState s) { return os << stateName(s) << " (" << int(s) << ")"; }

void checkMove(DeviceState from, DeviceState to) noexcept {
#ifdef SONORIX_CHECK_STATES
    if (legalMove(from, to)) return;
    std::fprintf(stderr, "sonorix: illegal device state move %d -> %d\n", int(from), int(to));
    std::abort();
#else
    (void)from;
    (void)to;
#endif
}

}  // namespace sonorix
