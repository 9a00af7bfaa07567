// The Win32 backend: winmm, user32, the UPnP NAT service and Win32 kernel
// services behind the seam. The seam follows the Win32 calls closely, so
// each service is a thin forwarding layer.
#include "platform/win32/win32_services.h"

namespace sonorix::platform {

const Backend& nativeBackend() {
    // Built on first use and never destroyed: nothing is torn down at unload.
    static const Backend* b = new Backend{
        win::makeWaveIn(), win::makeWaveOut(), win::makeMixer(),
        win::makeKernel(), win::makeDesktop(), win::makeGateway(),
    };
    return *b;
}

}  // namespace sonorix::platform
