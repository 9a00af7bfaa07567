#include "platform/linux/linux_services.h"
#include "platform/portable/portable_kernel.h"

namespace sonorix::platform::lnx {

Kernel* makeKernel() { return new PortableKernel; }

}  // namespace sonorix::platform::lnx
