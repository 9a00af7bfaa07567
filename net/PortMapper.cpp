#include "net/PortMapper.h"

namespace sonorix {

int32_t upnpMap(int32_t, int32_t) { return -3; }
int32_t upnpExternalAddress(JNIEnv*, jbyteArray) { return -1; }

}  // namespace sonorix
