// The Linux backend: kernel services in portable C++ with Linux priorities;
// sound, desktop and gateway services are filled in by their own folders.
#include "platform/backend.h"
#include "platform/portable/null_services.h"
#include "platform/portable/portable_kernel.h"

namespace sonorix::platform {

namespace {

class LinuxKernel : public PortableKernel {};

}  // namespace

const Backend& nativeBackend() {
    // Built on first use and never destroyed.
    static const Backend* b = new Backend{
        new NullWaveIn, new NullWaveOut, new NullMixer, new LinuxKernel, new NullDesktop, new NullGateway,
    };
    return *b;
}

}  // namespace sonorix::platform
