// For test programs only: nothing in the library calls this.
#pragma once

namespace sonorix::platform::lnx {

// Sessions opened from now on skip discovery and use the gateway whose
// device description is at rootDescUrl (an http:// URL); null or empty
// restores discovery.
void useGatewayDescriptionForTests(const char* rootDescUrl);

}  // namespace sonorix::platform::lnx
