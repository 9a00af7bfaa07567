// Simulated gateway for tests: a scripted table of mappings, injectable
// failures and exceptions, a seeded (or scripted) random source, and a
// record of every call the core makes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/gateway.h"

namespace sonorix::sim {

struct SimMapping {
    uint16_t internalPort = 0;
    std::string internalClient;
    std::string description;
    bool enabled = true;
};

struct SimAdd {
    uint16_t externalPort;
    std::string protocol;
    uint16_t internalPort;
    std::string internalClient;
    bool enabled;
    std::string description;
};

// One call the core made, in order: "session", "collection", "local",
// "host", "random", "item <port>", "add <port>", "external <port>".
using SimCall = std::string;

class SimGateway : public platform::Gateway {
public:
    // ---- Script ----------------------------------------------------------
    // openSession gives null (no gateway service), or throws.
    void setNoService(bool v);
    void throwOnOpenSession(bool v);
    // The next n collection() calls give null (no gateway / no answer).
    void failCollections(int n);
    // item() fails (as if the query failed) / throws.
    void failItems(bool v);
    void throwOnItem(bool v);
    // add() is refused.
    void failAdds(bool v);
    // externalAddress(): the text, or a failure.
    void setExternalAddress(std::u16string text);
    void failExternalAddress(bool v);
    // Local address of the connection to the gateway (nullopt: unknown),
    // and what the host name resolves to (nullopt: the lookup fails).
    void setSessionLocalAddress(std::optional<std::string> dotted);
    void setHostAddresses(std::optional<std::vector<std::string>> dotted);
    // Random values: scripted ones first, then a generator from this seed.
    void seedRandom(uint32_t seed);
    void queueRandom(std::vector<int32_t> values);
    // Mappings on the gateway, by external port (protocol "UDP").
    void putMapping(uint16_t externalPort, SimMapping m);
    std::optional<SimMapping> mapping(uint16_t externalPort);
    size_t mappingCount();

    // ---- Record ----------------------------------------------------------
    std::vector<SimAdd> adds();
    std::vector<SimCall> calls();
    int count(const std::string& prefix);  // calls starting with prefix
    void clearCalls();

    // Back to the state of a fresh simulation: no mappings, no faults, local
    // address 192.168.1.20, host name resolving to 127.0.1.1 then
    // 192.168.1.20, external address "203.0.113.7", seed 1.
    void reset();

    // ---- platform::Gateway -------------------------------------------------
    std::unique_ptr<platform::GatewaySession> openSession() override;
    bool hostAddresses(std::vector<std::string>* dotted) override;
    int32_t randomValue() override;

    // Used by the simulated session and collection.
    std::unique_ptr<platform::PortMappingCollection> collection();
    bool sessionLocalAddress(std::string* dotted);
    bool item(uint16_t port, const std::u16string& protocol, platform::PortMappingEntry* entry);
    bool add(uint16_t port, const std::u16string& protocol, uint16_t internalPort,
             const std::u16string& client, bool enabled, const std::u16string& description);
    bool externalAddress(uint16_t port, const std::u16string& protocol, std::u16string* text);

    SimGateway() { reset(); }

private:
    void record(std::string call);

    std::mutex m_;
    bool noService_ = false;
    bool throwOnOpenSession_ = false;
    int failCollections_ = 0;
    bool failItems_ = false;
    bool throwOnItem_ = false;
    bool failAdds_ = false;
    std::u16string externalText_;
    bool failExternal_ = false;
    std::optional<std::string> sessionLocal_;
    std::optional<std::vector<std::string>> hostAddresses_;
    std::deque<int32_t> queuedRandom_;
    std::mt19937 random_;
    std::map<std::pair<uint16_t, std::string>, SimMapping> mappings_;
    std::vector<SimAdd> adds_;
    std::vector<SimCall> calls_;
};

}  // namespace sonorix::sim
