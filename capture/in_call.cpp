/*
 * Scans the recorder slots, then the player slots, and stops at the first object in state 3 or
 * above.
 */
#include "capture/in_call.h"

#include "capture/AudioRec.h"
#include "native/registry.h"
#include "playback/AudioPlay.h"

namespace sonorix {

bool isInCall() {
    if (!deviceSlotsReady()) return false;
    for (int i = 0; i < kSlots; ++i) {
        auto r = peekRecorder(i);
        // A null slot counts as idle.
        if (r && r->currentState() >= 3) return true;
    }
    for (int i = 0; i < kSlots; ++i) {
        auto p = peekPlayer(i);
        if (p && p->currentState() >= 3) return true;
    }
    return false;
}

}  // namespace sonorix
