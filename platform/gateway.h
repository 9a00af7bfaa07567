// Internet gateway port mappings (UPnP IGD) and the local IPv4 address.
#pragma once

#include <cstdint>
#include <memory>

namespace sonorix::platform {

struct PortMappingEntry {
    uint16_t internalPort = 0;
    char internalClient[64] = {};     // dotted IPv4 text
    char16_t externalAddress[128] = {};  // UTF-16, NUL-terminated
};

// One conversation with the gateway's static port-mapping collection.
class GatewaySession {
public:
    virtual ~GatewaySession() = default;
    // The mapping at (externalPort, protocol); false when there is none.
    virtual bool getMapping(uint16_t externalPort, const char* protocol, PortMappingEntry* entry) = 0;
    virtual bool addMapping(uint16_t externalPort, const char* protocol, uint16_t internalPort,
                            const char* internalClient, bool enabled, const char* description) = 0;
    // The local address of the connection to the gateway, when known
    // (dotted text into buf of len bytes); false when unknown.
    virtual bool localAddress(char* buf, int len) = 0;
};

class Gateway {
public:
    virtual ~Gateway() = default;
    // The gateway's mapping collection, or null when there is no gateway
    // (the NAT object cannot be created or offers no collection).
    virtual std::unique_ptr<GatewaySession> openSession() = 0;
    // Host-name lookup of this machine's IPv4 address; false when none.
    virtual bool hostAddress(char* buf, int len) = 0;
};

}  // namespace sonorix::platform
