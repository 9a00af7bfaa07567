// The process-wide UPnP port mapper and the gateway's external address.
#pragma once


#include <cstdint>
#include <memory>

#include "platform/gateway.h"

namespace sonorix {

// Maps one UDP port on the Internet gateway to this machine. One mapper at a
// time exists per process; it keeps its gateway session and this machine's
// local address for its life.
class PortMapper {
public:
    static constexpr int kMaxProbes = 20;
    static constexpr size_t kMaxExternalAddressUnits = 59;

    explicit PortMapper(std::unique_ptr<platform::GatewaySession> session);

    // The external port at which the gateway now forwards UDP to the low 16
    // bits of port on this machine; -1 when two candidates are taken; -3
    // without a gateway or when the add fails; -5 on an exception.
    int32_t mapPort(int32_t port);

    // This machine's IPv4 address as the internal client; empty until
    // looked up (never an address in 127.0.0.0/8).
    const char* localAddress() const { return localAddress_; }

    // The alternative external port for a pseudo-random r from 0 to 32767:
    // the integer part of r / 32767 * 63486 + 2049 in single precision,
    // 2049 to 65535.
    static uint16_t randomPort(int32_t r);

private:
    int32_t probeAndAdd(platform::PortMappingCollection& mappings, uint16_t port);
    bool isThisHost(const std::u16string& internalClient) const;
    void lookupLocalAddress();
    void captureExternalAddress(platform::PortMappingCollection& mappings, uint16_t port);

    std::unique_ptr<platform::GatewaySession> session_;
    char localAddress_[32] = {};
};

// GUPNP: creates the mapper if none exists, maps the port, and destroys the
// mapper afterwards when release is above 0. -8 when the mapper cannot be made.
int32_t upnpMap(int32_t port, int32_t release);

// The 64-byte external address block as GGetUPNPExtIp hands it out: 64, or
// -1 without a mapper.
int32_t copyExternalAddress(char (&out)[64]);

}  // namespace sonorix
