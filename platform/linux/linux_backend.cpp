// The Linux backend: PulseAudio sound, X11 desktop, miniupnpc gateway and
// Linux thread priorities behind the seam.
#include "platform/linux/linux_services.h"

namespace sonorix::platform {

const Backend& nativeBackend() {
    // Built on first use and never destroyed: nothing is torn down at unload.
    static const Backend* b = new Backend{
        lnx::makeWaveIn(), lnx::makeWaveOut(), lnx::makeMixer(),
        lnx::makeKernel(), lnx::makeSessionDesktop(), lnx::makeGateway(),
    };
    return *b;
}

}  // namespace sonorix::platform
