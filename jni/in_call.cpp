/*
 * Walks the recorder slots, then the player slots, peeking so that asking creates no object, and
 * stops at the first active one.
 */
#include "jni/in_call.h"

#include "jni/registry.h"

namespace sonorix {

bool isInCall() {
    if (!deviceSlotsReady()) return false;
    for (int i = 0; i < kSlots; ++i) {
        auto r = peekRecorder(i);
        if (r && isActive(r->currentState())) return true;
    }
    for (int i = 0; i < kSlots; ++i) {
        auto p = peekPlayer(i);
        if (p && isActive(p->currentState())) return true;
    }
    return false;
}

}  // namespace sonorix
