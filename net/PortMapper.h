// The process-wide UPnP port mapper and the gateway's external address.
#pragma once

#include <jni.h>

#include <cstdint>

namespace sonorix {

// GUPNP: creates the mapper if none exists, maps the port, and destroys the
// mapper afterwards when release is above 0.
int32_t upnpMap(int32_t port, int32_t release);

// GGetUPNPExtIp: 64 after copying the 64-byte address block, -1 without a
// mapper, -2 on failure.
int32_t upnpExternalAddress(JNIEnv* env, jbyteArray buffer);

}  // namespace sonorix
