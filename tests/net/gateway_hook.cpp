// Built only into the test copy of the library that the JVM suites of the
// real gateway load: at load it points the port mapper at the gateway the
// launcher names (tests/net/in_gateway_ns.sh), skipping discovery. The
// shipped library has no such hook.
#include <cstdlib>

#include "platform/linux/upnp/upnp_testing.h"

namespace {

__attribute__((constructor)) void pointAtTestGateway() {
    if (const char* url = std::getenv("SONORIX_TEST_GATEWAY_ROOTDESC"))
        sonorix::platform::lnx::useGatewayDescriptionForTests(url);
}

}  // namespace
