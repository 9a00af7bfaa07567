// The gateway on Linux: miniupnpc against the LAN's Internet gateway device.
//
// A session discovers the gateway on first use (SSDP, bounded delay) and
// keeps its URLs and the LAN address of the connection to it until it is
// destroyed. A failed discovery is not kept, so the next attempt tries again.
// Every network call runs on a worker thread and is waited for with a
// deadline; a gateway that overruns is dropped (the worker, which owns what
// it touches, ends by itself on miniupnpc's own socket time-outs), and the
// next collection() discovers afresh.
//
// Test programs may name a gateway's device description URL
// (upnp_testing.h): discovery is then skipped and that gateway is used. The
// library itself never sets it, and reads nothing from the environment.
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "platform/linux/linux_services.h"
#include "platform/linux/upnp/upnp_testing.h"

namespace sonorix::platform::lnx {

namespace {

constexpr int kDiscoveryDelayMs = 1000;   // SSDP answer window
constexpr int kCallDeadlineMs = 2000;     // one SOAP or HTTP exchange
constexpr int kValidationDeadlineMs = 2500;  // description, status and address of a found device

std::mutex g_fixedLock;
std::string* g_fixedRootDesc = nullptr;  // never freed: no static destructor

std::string fixedRootDesc() {
    std::lock_guard<std::mutex> g(g_fixedLock);
    return g_fixedRootDesc != nullptr ? *g_fixedRootDesc : std::string();
}

// Runs job on its own thread and waits at most deadlineMs for its result.
// nullopt when it overran (the thread goes on alone and then ends) or no
// thread could be started.
template <class R>
std::optional<R> runBounded(std::function<R()> job, int deadlineMs) {
    struct Slot {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::optional<R> value;
    };
    auto slot = std::make_shared<Slot>();
    try {
        std::thread([slot, job = std::move(job)] {
            std::optional<R> v;
            try {
                v = job();
            } catch (...) {
            }
            std::lock_guard<std::mutex> g(slot->m);
            slot->value = std::move(v);
            slot->done = true;
            slot->cv.notify_all();
        }).detach();
    } catch (...) {
        return std::nullopt;
    }
    std::unique_lock<std::mutex> lk(slot->m);
    if (!slot->cv.wait_for(lk, std::chrono::milliseconds(deadlineMs), [&] { return slot->done; }))
        return std::nullopt;
    return std::move(slot->value);
}

// A discovered gateway device. Shared between the session and any worker
// still talking to it.
struct Igd {
    UPNPUrls urls{};
    IGDdatas data{};
    std::string lanAddress;
    std::atomic<bool> unresponsive{false};

    Igd() = default;
    Igd(const Igd&) = delete;
    Igd& operator=(const Igd&) = delete;
    ~Igd() { FreeUPNPUrls(&urls); }

    const char* control() const { return urls.controlURL; }
    const char* service() const { return data.first.servicetype; }
};

std::shared_ptr<Igd> discoverNow(const std::string& rootDesc) {
    auto igd = std::make_shared<Igd>();
    char lan[64] = {};
    if (!rootDesc.empty()) {
        if (rootDesc.rfind("http://", 0) != 0) return nullptr;
        if (UPNP_GetIGDFromUrl(rootDesc.c_str(), &igd->urls, &igd->data, lan, sizeof lan) != 1) return nullptr;
    } else {
        static const char* const kTypes[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1", nullptr};
        int error = 0;
        UPNPDev* devices = upnpDiscoverDevices(kTypes, kDiscoveryDelayMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY,
                                               0, 2, &error, 0);
        if (devices == nullptr) return nullptr;
        const int state = UPNP_GetValidIGD(devices, &igd->urls, &igd->data, lan, sizeof lan);
        freeUPNPDevlist(devices);
        // 1: connected IGD. 2: an IGD that reports itself not connected or
        // a private/reserved external address; mappings still work through
        // it (double NAT, carrier NAT, test networks). 3 is not an IGD.
        if (state != 1 && state != 2) return nullptr;
    }
    if (igd->control() == nullptr || igd->control()[0] == '\0') return nullptr;
    lan[sizeof lan - 1] = '\0';
    igd->lanAddress = lan;
    return igd;
}

class UpnpCollection : public PortMappingCollection {
public:
    explicit UpnpCollection(std::shared_ptr<Igd> igd) : igd_(std::move(igd)) {}

    bool item(uint16_t externalPort, const std::u16string& protocol, PortMappingEntry* entry) override {
        struct Found {
            bool ok;
            uint16_t port;
            std::string client;
        };
        auto igd = igd_;
        const std::string proto = asciiNarrow(protocol);
        auto r = call<Found>([igd, externalPort, proto]() -> Found {
            const std::string ext = std::to_string(externalPort);
            char client[64] = {}, port[16] = {}, desc[96] = {}, enabled[16] = {}, lease[32] = {};
            const int rc = UPNP_GetSpecificPortMappingEntry(igd->control(), igd->service(), ext.c_str(),
                                                            proto.c_str(), nullptr, client, port, desc, enabled,
                                                            lease);
            if (rc != UPNPCOMMAND_SUCCESS) return {false, 0, {}};
            char* end = nullptr;
            const long p = std::strtol(port, &end, 10);
            if (end == port || *end != '\0' || p < 0 || p > 65535) return {false, 0, {}};
            client[sizeof client - 1] = '\0';
            return {true, static_cast<uint16_t>(p), client};
        });
        if (!r || !r->ok) return false;
        entry->internalPort = r->port;
        entry->internalClient = latin1Widen(r->client);
        return true;
    }

    bool add(uint16_t externalPort, const std::u16string& protocol, uint16_t internalPort,
             const std::u16string& internalClient, bool enabled, const std::u16string& description) override {
        // miniupnpc always asks for an enabled mapping.
        if (!enabled) return false;
        auto igd = igd_;
        const std::string proto = asciiNarrow(protocol), client = asciiNarrow(internalClient), desc = asciiNarrow(description);
        auto r = call<bool>([igd, externalPort, internalPort, proto, client, desc] {
            const std::string ext = std::to_string(externalPort), in = std::to_string(internalPort);
            return UPNP_AddPortMapping(igd->control(), igd->service(), ext.c_str(), in.c_str(), client.c_str(),
                                       desc.c_str(), proto.c_str(), nullptr, "0") == UPNPCOMMAND_SUCCESS;
        });
        return r && *r;
    }

    bool externalAddress(uint16_t, const std::u16string&, std::u16string* text) override {
        auto igd = igd_;
        auto r = call<std::optional<std::string>>([igd]() -> std::optional<std::string> {
            char ip[64] = {};
            if (UPNP_GetExternalIPAddress(igd->control(), igd->service(), ip) != UPNPCOMMAND_SUCCESS)
                return std::nullopt;
            ip[sizeof ip - 1] = '\0';
            return std::string(ip);
        });
        if (!r || !*r) return false;
        *text = latin1Widen(**r);
        return true;
    }

private:
    // One bounded exchange; after an overrun the gateway counts as gone for
    // this collection and its session.
    template <class R>
    std::optional<R> call(std::function<R()> job) {
        if (igd_->unresponsive.load()) return std::nullopt;
        auto r = runBounded<R>(std::move(job), kCallDeadlineMs);
        if (!r) igd_->unresponsive.store(true);
        return r;
    }

    std::shared_ptr<Igd> igd_;
};

class UpnpSession : public GatewaySession {
public:
    std::unique_ptr<PortMappingCollection> collection() override {
        if (igd_ && igd_->unresponsive.load()) igd_.reset();
        if (!igd_) {
            const std::string rootDesc = fixedRootDesc();
            const int deadline = (rootDesc.empty() ? kDiscoveryDelayMs : 0) + kValidationDeadlineMs;
            auto found = runBounded<std::shared_ptr<Igd>>([rootDesc] { return discoverNow(rootDesc); }, deadline);
            if (!found || !*found) return nullptr;
            igd_ = std::move(*found);
        }
        return std::make_unique<UpnpCollection>(igd_);
    }

    bool localAddress(std::string* dotted) override {
        if (!igd_ || igd_->lanAddress.empty()) return false;
        *dotted = igd_->lanAddress;
        return true;
    }

private:
    std::shared_ptr<Igd> igd_;
};

class UpnpGateway : public Gateway {
public:
    std::unique_ptr<GatewaySession> openSession() override { return std::make_unique<UpnpSession>(); }

    bool hostAddresses(std::vector<std::string>* dotted) override {
        // The resolver may consult DNS for the host name: bounded as well.
        auto r = runBounded<std::optional<std::vector<std::string>>>(
            []() -> std::optional<std::vector<std::string>> {
                char name[256] = {};
                if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
                addrinfo hints{};
                hints.ai_family = AF_INET;
                hints.ai_socktype = SOCK_DGRAM;
                addrinfo* list = nullptr;
                if (getaddrinfo(name, nullptr, &hints, &list) != 0) return std::nullopt;
                std::vector<std::string> out;
                for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
                    if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
                    char text[INET_ADDRSTRLEN] = {};
                    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
                    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr) out.emplace_back(text);
                }
                freeaddrinfo(list);
                return out;
            },
            kCallDeadlineMs);
        if (!r || !*r) return false;
        *dotted = std::move(**r);
        return true;
    }

    int32_t randomValue() override {
        std::lock_guard<std::mutex> g(m_);
        if (!seeded_) {
            // getrandom, not std::random_device: the static libstdc++'s
            // device needs a newer C library (arc4random) than we aim at.
            uint32_t seed = 0;
            if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != ssize_t(sizeof seed))
                seed = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
            engine_.seed(seed);
            seeded_ = true;
        }
        return std::uniform_int_distribution<int32_t>(0, 32767)(engine_);
    }

private:
    std::mutex m_;
    bool seeded_ = false;
    std::minstd_rand engine_;
};

}  // namespace

Gateway* makeGateway() { return new UpnpGateway; }

void useGatewayDescriptionForTests(const char* rootDescUrl) {
    std::lock_guard<std::mutex> g(g_fixedLock);
    if (g_fixedRootDesc == nullptr) g_fixedRootDesc = new std::string;
    g_fixedRootDesc->assign(rootDescUrl != nullptr ? rootDescUrl : "");
}

}  // namespace sonorix::platform::lnx
