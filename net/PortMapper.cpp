#include "net/PortMapper.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "support/codes.h"

namespace sonorix {

namespace {

// Nothing here has a destructor: unloading the library or ending the JVM
// must not free a mapper that a GUPNP call on another thread still uses.
constexpr char16_t kProtocol[] = u"UDP";
constexpr char16_t kDescription[] = u"voxlane";

// Process-wide state. upnpLock serialises whole GUPNP calls (create, map,
// release); stateLock guards what GGetUPNPExtIp reads, so it never waits for
// the network and never sees a half-written address.
std::mutex upnpLock;
std::mutex stateLock;
PortMapper* currentMapper = nullptr;  // guarded by upnpLock; owned
bool mapperExists = false;                   // guarded by stateLock
char externalAddress[64] = {};               // guarded by stateLock

// Strict dotted-quad IPv4 text ("a.b.c.d", each 0 to 255, nothing else).
std::optional<uint32_t> parseIpv4(const std::string& text) {
    uint32_t value = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
        uint32_t part = 0;
        size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            part = part * 10 + uint32_t(text[i] - '0');
            if (++digits > 3 || part > 255) return std::nullopt;
            ++i;
        }
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != text.size()) return std::nullopt;
    return value;
}

std::string formatIpv4(uint32_t v) {
    return std::to_string(v >> 24) + '.' + std::to_string((v >> 16) & 0xFF) + '.' +
           std::to_string((v >> 8) & 0xFF) + '.' + std::to_string(v & 0xFF);
}

// An address a gateway can forward to: not unspecified, not loopback.
bool usableInternalClient(uint32_t v) { return v != 0 && (v >> 24) != 127; }

}  // namespace

PortMapper::PortMapper(std::unique_ptr<platform::GatewaySession> session) : session_(std::move(session)) {}

uint16_t PortMapper::randomPort(int32_t r) {
    if (r < 0) r = 0;
    if (r > 32767) r = 32767;
    const float f = static_cast<float>(r) / 32767.0f * 63486.0f + 2049.0f;
    return static_cast<uint16_t>(static_cast<int32_t>(f));
}

int32_t PortMapper::mapPort(int32_t port) {
    try {
        const auto internalPort = static_cast<uint16_t>(static_cast<uint32_t>(port) & 0xFFFFu);
        if (!session_) return codes::upnp::kNoGateway;
        std::unique_ptr<platform::PortMappingCollection> mappings = session_->collection();
        if (!mappings) return codes::upnp::kNoGateway;
        // The internal client must be known before probing: an existing
        // mapping only counts as ours when it forwards to this host.
        if (localAddress_[0] == '\0') lookupLocalAddress();
        return probeAndAdd(*mappings, internalPort);
    } catch (...) {
        return codes::upnp::kInternal;
    }
}

int32_t PortMapper::probeAndAdd(platform::PortMappingCollection& mappings, uint16_t internalPort) {
    uint16_t candidate = internalPort;
    int taken = 0;
    for (int probe = 0; probe < kMaxProbes; ++probe) {
        platform::PortMappingEntry entry;
        if (!mappings.item(candidate, kProtocol, &entry)) break;  // free
        if (entry.internalPort == internalPort && isThisHost(entry.internalClient)) {
            captureExternalAddress(mappings, candidate);
            return candidate;  // already in place
        }
        // Another internal port, or the same port on another host.
        if (++taken == 2) return codes::upnp::kPortsTaken;
        candidate = randomPort(platform::gateway().randomValue());
    }
    if (!mappings.add(candidate, kProtocol, internalPort, platform::latin1Widen(localAddress_), true, kDescription)) return codes::upnp::kNoGateway;
    captureExternalAddress(mappings, candidate);
    return candidate;
}

bool PortMapper::isThisHost(const std::u16string& internalClient) const {
    if (localAddress_[0] == '\0') return false;  // cannot be shown to be ours
    const std::string client = platform::asciiNarrow(internalClient);
    const auto a = parseIpv4(client);
    const auto b = parseIpv4(localAddress_);
    if (a && b) return *a == *b;
    return client == localAddress_;
}

void PortMapper::lookupLocalAddress() {
    localAddress_[0] = '\0';
    std::optional<uint32_t> found;
    std::string dotted;
    if (session_->localAddress(&dotted)) {
        const auto v = parseIpv4(dotted);
        if (v && usableInternalClient(*v)) found = v;
    }
    if (!found) {
        // Fallback: the host name. On many hosts it resolves to 127.0.1.1 or
        // 127.0.0.1 first, which a gateway cannot forward to.
        std::vector<std::string> all;
        if (platform::gateway().hostAddresses(&all)) {
            for (const std::string& a : all) {
                const auto v = parseIpv4(a);
                if (v && usableInternalClient(*v)) {
                    found = v;
                    break;
                }
            }
        }
    }
    if (!found) return;
    const std::string text = formatIpv4(*found);
    std::memcpy(localAddress_, text.c_str(), text.size() + 1);
}

void PortMapper::captureExternalAddress(platform::PortMappingCollection& mappings, uint16_t port) {
    try {
        {
            std::lock_guard<std::mutex> g(stateLock);
            if (externalAddress[0] != '\0') return;
        }
        std::u16string text;
        if (!mappings.externalAddress(port, kProtocol, &text)) return;
        if (text.size() > kMaxExternalAddressUnits) return;
        const std::string ansi = platform::asciiNarrow(text);
        std::lock_guard<std::mutex> g(stateLock);
        // Text, its terminator, and zeros up to the end: Java gets all 64
        // bytes, and none of them from an earlier mapper's text.
        std::memset(externalAddress, 0, sizeof externalAddress);
        std::memcpy(externalAddress, ansi.data(), ansi.size());
    } catch (...) {
        // The address stays as it was; the mapping's result stands.
    }
}

int32_t upnpMap(int32_t port, int32_t release) {
    try {
        std::lock_guard<std::mutex> g(upnpLock);
        if (!currentMapper) {
            currentMapper = new PortMapper(platform::gateway().openSession());
            std::lock_guard<std::mutex> s(stateLock);
            std::memset(externalAddress, 0, sizeof externalAddress);
            mapperExists = true;
        }
        const int32_t result = currentMapper->mapPort(port);
        if (release > 0) {
            {
                std::lock_guard<std::mutex> s(stateLock);
                mapperExists = false;
            }
            delete currentMapper;
            currentMapper = nullptr;
        }
        return result;
    } catch (...) {
        return codes::upnp::kCaught;
    }
}

int32_t copyExternalAddress(char (&out)[64]) {
    std::lock_guard<std::mutex> g(stateLock);
    if (!mapperExists) return codes::upnpExtIp::kNoMapper;
    std::memcpy(out, externalAddress, sizeof externalAddress);
    return codes::upnpExtIp::kOk;
}

}  // namespace sonorix
