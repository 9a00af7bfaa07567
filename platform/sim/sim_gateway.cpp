/*
 * Plays a port-mapping gateway from scripted state. A session opened from the gateway yields
 * collections, and both are thin forwarders that hold no state, so every answer comes from the one
 * SimGateway under its mutex. The platform calls are logged before any fault is applied, so
 * refused and throwing calls show up in the record too. Tests set faults and mappings first, let
 * the code under test run, then read back the calls, the add attempts and the resulting table.
 */
#include "platform/sim/sim_gateway.h"

#include <stdexcept>

namespace sonorix::sim {

namespace {

// Holds a plain reference, so the gateway must outlive it. Since faults are looked up at each
// call, one switched on later also affects collections already handed out.
class SimCollection : public platform::PortMappingCollection {
public:
    explicit SimCollection(SimGateway& g) : g_(g) {}
    bool item(uint16_t port, const std::u16string& protocol, platform::PortMappingEntry* entry) override {
        return g_.item(port, protocol, entry);
    }
    bool add(uint16_t port, const std::u16string& protocol, uint16_t internalPort,
             const std::u16string& client, bool enabled, const std::u16string& description) override {
        return g_.add(port, protocol, internalPort, client, enabled, description);
    }
    bool externalAddress(uint16_t port, const std::u16string& protocol, std::u16string* text) override {
        return g_.externalAddress(port, protocol, text);
    }

private:
    SimGateway& g_;
};

class SimSession : public platform::GatewaySession {
public:
    explicit SimSession(SimGateway& g) : g_(g) {}
    // Goes back to the gateway each time, so a session can be refused one collection and be given
    // the next.
    std::unique_ptr<platform::PortMappingCollection> collection() override { return g_.collection(); }
    bool localAddress(std::string* dotted) override { return g_.sessionLocalAddress(dotted); }

private:
    SimGateway& g_;
};

}  // namespace

// The constructor runs this as well, so the starting script is defined here rather than by the
// member initialisers.
void SimGateway::reset() {
    std::lock_guard<std::mutex> g(m_);
    noService_ = false;
    throwOnOpenSession_ = false;
    failCollections_ = 0;
    failItems_ = false;
    throwOnItem_ = false;
    failAdds_ = false;
    externalText_ = u"203.0.113.7";
    failExternal_ = false;
    sessionLocal_ = "192.168.1.20";
    hostAddresses_ = std::vector<std::string>{"127.0.1.1", "192.168.1.20"};
    // Both random sources restart: leftover scripted values go, and the generator repeats the
    // sequence of seed 1.
    queuedRandom_.clear();
    random_.seed(1);
    mappings_.clear();
    adds_.clear();
    calls_.clear();
}

void SimGateway::setNoService(bool v) { std::lock_guard<std::mutex> g(m_); noService_ = v; }
void SimGateway::throwOnOpenSession(bool v) { std::lock_guard<std::mutex> g(m_); throwOnOpenSession_ = v; }
void SimGateway::failCollections(int n) { std::lock_guard<std::mutex> g(m_); failCollections_ = n; }
void SimGateway::failItems(bool v) { std::lock_guard<std::mutex> g(m_); failItems_ = v; }
void SimGateway::throwOnItem(bool v) { std::lock_guard<std::mutex> g(m_); throwOnItem_ = v; }
void SimGateway::failAdds(bool v) { std::lock_guard<std::mutex> g(m_); failAdds_ = v; }
void SimGateway::setExternalAddress(std::u16string text) {
    std::lock_guard<std::mutex> g(m_);
    externalText_ = std::move(text);
}
void SimGateway::failExternalAddress(bool v) { std::lock_guard<std::mutex> g(m_); failExternal_ = v; }
void SimGateway::setSessionLocalAddress(std::optional<std::string> dotted) {
    std::lock_guard<std::mutex> g(m_);
    sessionLocal_ = std::move(dotted);
}
void SimGateway::setHostAddresses(std::optional<std::vector<std::string>> dotted) {
    std::lock_guard<std::mutex> g(m_);
    hostAddresses_ = std::move(dotted);
}
void SimGateway::seedRandom(uint32_t seed) { std::lock_guard<std::mutex> g(m_); random_.seed(seed); }
void SimGateway::queueRandom(std::vector<int32_t> values) {
    std::lock_guard<std::mutex> g(m_);
    // Appends, so values queued by several calls come out in the order given.
    queuedRandom_.insert(queuedRandom_.end(), values.begin(), values.end());
}
void SimGateway::putMapping(uint16_t port, SimMapping m) {
    std::lock_guard<std::mutex> g(m_);
    // Replaces any mapping already at this port, with no conflict check against its client. The
    // key must match the narrowed protocol text that item and add build, so only "UDP" requests
    // find it.
    mappings_[{port, "UDP"}] = std::move(m);
}
std::optional<SimMapping> SimGateway::mapping(uint16_t port) {
    std::lock_guard<std::mutex> g(m_);
    auto it = mappings_.find({port, "UDP"});
    if (it == mappings_.end()) return std::nullopt;
    return it->second;
}
size_t SimGateway::mappingCount() { std::lock_guard<std::mutex> g(m_); return mappings_.size(); }
std::vector<SimAdd> SimGateway::adds() { std::lock_guard<std::mutex> g(m_); return adds_; }
std::vector<SimCall> SimGateway::calls() { std::lock_guard<std::mutex> g(m_); return calls_; }
int SimGateway::count(const std::string& prefix) {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    // rfind starting at position 0 tests for a prefix without scanning the rest. "item" counts
    // every item call, while "item 80" also counts "item 8080".
    for (const auto& c : calls_) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}
void SimGateway::clearCalls() { std::lock_guard<std::mutex> g(m_); calls_.clear(); }

// Takes no lock itself: callers already hold m_, and a second lock on this mutex by the same
// thread is not allowed.
void SimGateway::record(std::string call) { calls_.push_back(std::move(call)); }

std::unique_ptr<platform::GatewaySession> SimGateway::openSession() {
    std::lock_guard<std::mutex> g(m_);
    record("session");
    // Checked before noService_, so the exception wins when both are set.
    if (throwOnOpenSession_) throw std::runtime_error("simulated session failure");
    if (noService_) return nullptr;
    return std::make_unique<SimSession>(*this);
}

bool SimGateway::hostAddresses(std::vector<std::string>* dotted) {
    std::lock_guard<std::mutex> g(m_);
    record("host");
    if (!hostAddresses_) return false;
    *dotted = *hostAddresses_;
    return true;
}

int32_t SimGateway::randomValue() {
    std::lock_guard<std::mutex> g(m_);
    record("random");
    // Scripted values are returned as given, with no range applied, and do not advance the
    // generator, so its sequence starts intact once the queue is empty.
    if (!queuedRandom_.empty()) {
        const int32_t v = queuedRandom_.front();
        queuedRandom_.pop_front();
        return v;
    }
    // Keeps the result within 0 to 32767; a draw of 40000, for instance, becomes 7232.
    return static_cast<int32_t>(random_() % 32768u);
}

std::unique_ptr<platform::PortMappingCollection> SimGateway::collection() {
    std::lock_guard<std::mutex> g(m_);
    record("collection");
    if (failCollections_ > 0) {
        // Each refusal uses up one: after failCollections(2) two calls return null and the third
        // succeeds.
        --failCollections_;
        return nullptr;
    }
    return std::make_unique<SimCollection>(*this);
}

bool SimGateway::sessionLocalAddress(std::string* dotted) {
    std::lock_guard<std::mutex> g(m_);
    record("local");
    // With no address scripted the caller's string is left untouched, as the other queries here do
    // with their outputs on failure.
    if (!sessionLocal_) return false;
    *dotted = *sessionLocal_;
    return true;
}

bool SimGateway::item(uint16_t port, const std::u16string& protocol, platform::PortMappingEntry* entry) {
    std::lock_guard<std::mutex> g(m_);
    record("item " + std::to_string(port));
    if (throwOnItem_) throw std::runtime_error("simulated item failure");
    if (failItems_) return false;
    auto it = mappings_.find({port, platform::asciiNarrow(protocol)});
    // A port with no mapping gives the same false as a failed query, so the caller cannot tell
    // them apart from the result.
    if (it == mappings_.end()) return false;
    // Only the port and client are passed on; a disabled mapping is therefore reported just like
    // an enabled one.
    entry->internalPort = it->second.internalPort;
    entry->internalClient = platform::latin1Widen(it->second.internalClient);
    return true;
}

bool SimGateway::add(uint16_t port, const std::u16string& protocol, uint16_t internalPort,
                     const std::u16string& client, bool enabled, const std::u16string& description) {
    std::lock_guard<std::mutex> g(m_);
    record("add " + std::to_string(port));
    // Logged ahead of the refusals below, so adds() lists attempts, while mapping() and
    // mappingCount() show what took effect.
    adds_.push_back({port, platform::asciiNarrow(protocol), internalPort, platform::asciiNarrow(client), enabled, platform::asciiNarrow(description)});
    if (failAdds_) return false;
    // Like a real gateway: a port held for another client is a conflict.
    auto key = std::make_pair(port, platform::asciiNarrow(protocol));
    auto it = mappings_.find(key);
    if (it != mappings_.end() && it->second.internalClient != platform::asciiNarrow(client)) return false;
    mappings_[key] = SimMapping{internalPort, platform::asciiNarrow(client), platform::asciiNarrow(description), enabled};
    return true;
}

// The answer is the same for every port and protocol and needs no mapping to exist; the port goes
// only into the record.
bool SimGateway::externalAddress(uint16_t port, const std::u16string&, std::u16string* text) {
    std::lock_guard<std::mutex> g(m_);
    record("external " + std::to_string(port));
    if (failExternal_) return false;
    *text = externalText_;
    return true;
}

}  // namespace sonorix::sim
