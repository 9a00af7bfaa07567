// Playback's step in its stream's bounded close, and reopen.
#include "platform/backend.h"
#include "playback/player_core.h"

namespace sonorix::playback {

using namespace platform;

void PlayerCore::afterUnprepare() {
    device::step([&] {
        rate_.backlogScore.store(0);
        queued_.store(0);
    });
    device::step([&] {
        Kernel& k = kernel();
        k.sleep(0);
        k.sleep(1);
    });
}

int32_t PlayerCore::reopen() {
    int32_t r = 0;
    return Stream::reopen(true, false, r) ? r : 0;
}

}  // namespace sonorix::playback
