// Internet gateway port mappings (UPnP IGD) and the local IPv4 address.
//
// Shaped after the Windows UPnP NAT objects so that each operation is one
// COM call there:
//   Gateway::openSession              once per port mapper (no I/O)
//   GatewaySession::collection        CoCreateInstance(UPnPNAT, IUPnPNAT) +
//                                     IUPnPNAT::get_StaticPortMappingCollection
//   PortMappingCollection::item       IStaticPortMappingCollection::get_Item +
//                                     IStaticPortMapping::get_InternalPort,
//                                     get_InternalClient
//   PortMappingCollection::add        IStaticPortMappingCollection::Add
//   PortMappingCollection::externalAddress
//                                     get_Item + IStaticPortMapping::
//                                     get_ExternalIPAddress
// Text crosses the seam as UTF-16 (the BSTRs of the service). Every object
// is released when its owner drops it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sonorix::platform {

// The seam's UTF-16 text to and from the narrow text the gateway code keeps:
// ASCII as it is, anything else as '?' (addresses and protocol names are
// ASCII; nothing depends on a code page). Widening takes bytes as Latin-1.
inline std::string asciiNarrow(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

inline std::u16string latin1Widen(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (char c : s) out.push_back(char16_t(static_cast<unsigned char>(c)));
    return out;
}

// What get_Item tells about an existing mapping.
struct PortMappingEntry {
    uint16_t internalPort = 0;
    std::u16string internalClient;  // as the gateway reports it, usually dotted IPv4
};

// The gateway's static port-mapping collection, obtained for one mapping
// attempt. Calls may block on the network; each is bounded by the backend.
class PortMappingCollection {
public:
    virtual ~PortMappingCollection() = default;

    // The mapping at (externalPort, protocol). False when there is none or
    // the query failed; the caller cannot and need not tell these apart.
    virtual bool item(uint16_t externalPort, const std::u16string& protocol, PortMappingEntry* entry) = 0;

    // Creates the mapping. False when the gateway refused it or gave none back.
    virtual bool add(uint16_t externalPort, const std::u16string& protocol, uint16_t internalPort,
                     const std::u16string& internalClient, bool enabled,
                     const std::u16string& description) = 0;

    // The gateway's external address as reported through the mapping at
    // (externalPort, protocol). False when it cannot be had.
    virtual bool externalAddress(uint16_t externalPort, const std::u16string& protocol,
                                 std::u16string* text) = 0;
};

// One port mapper's use of the gateway. It may keep what it learned about
// the gateway (the Linux backend keeps the discovered device) for its life.
class GatewaySession {
public:
    virtual ~GatewaySession() = default;

    // The collection for one mapping attempt; null when there is no gateway,
    // it does not answer in time, or it offers no collection. A failure is
    // not remembered: the next call tries again.
    virtual std::unique_ptr<PortMappingCollection> collection() = 0;

    // The local IPv4 address (dotted) of this machine's connection to the
    // gateway, once a collection has been obtained; false when unknown.
    virtual bool localAddress(std::string* dotted) = 0;
};

class Gateway {
public:
    virtual ~Gateway() = default;

    // A session for a new port mapper; null when the platform has no
    // gateway service at all.
    virtual std::unique_ptr<GatewaySession> openSession() = 0;

    // The IPv4 addresses (dotted) the host name resolves to, in the
    // resolver's order; false when the lookup fails.
    virtual bool hostAddresses(std::vector<std::string>* dotted) = 0;

    // A pseudo-random integer from 0 to 32767.
    virtual int32_t randomValue() = 0;
};

}  // namespace sonorix::platform
