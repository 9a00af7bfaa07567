#include "platform/linux/linux_services.h"
#include "platform/portable/null_services.h"

namespace sonorix::platform::lnx {

Gateway* makeGateway() { return new NullGateway; }

}  // namespace sonorix::platform::lnx
