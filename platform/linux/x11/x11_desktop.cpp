#include "platform/linux/linux_services.h"
#include "platform/portable/null_services.h"

namespace sonorix::platform::lnx {

Desktop* makeDesktop() { return new NullDesktop; }

}  // namespace sonorix::platform::lnx
