// The gateway through the Windows UPnP NAT service (COM) and the host
// addresses through winsock. The calling thread must already belong to a
// COM apartment: the library never initialises COM itself, so on a thread
// without one CoCreateInstance fails and there is no collection. Every
// pointer the service hands back is checked for null before use and
// released once; every BSTR is freed.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gateway.h"
#include "platform/win32/win32_services.h"

#include "platform/win32/upnp/nat_upnp.h"

namespace sonorix::platform::win {

namespace {

// Owns one COM reference.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~Ref() {
        if (p_) p_->Release();
    }
    T** out() { return &p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Owns one BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const std::u16string& text)
        : s_(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), UINT(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(s_); }
    BSTR* out() { return &s_; }
    BSTR get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }
    std::u16string text() const {
        return s_ ? std::u16string(reinterpret_cast<const char16_t*>(s_), SysStringLen(s_)) : std::u16string();
    }

private:
    BSTR s_ = nullptr;
};

static_assert(sizeof(OLECHAR) == sizeof(char16_t));

class NatCollection : public PortMappingCollection {
public:
    NatCollection(Ref<nat::IUPnPNAT> n, Ref<nat::IStaticPortMappingCollection> c)
        : nat_(std::move(n)), collection_(std::move(c)) {}

    bool item(uint16_t externalPort, const std::u16string& protocol, PortMappingEntry* entry) override {
        Ref<nat::IStaticPortMapping> m = mapping(externalPort, protocol);
        if (!m) return false;
        if (entry == nullptr) return true;
        *entry = PortMappingEntry{};
        LONG internalPort = 0;
        if (SUCCEEDED(m.get()->get_InternalPort(&internalPort))) entry->internalPort = uint16_t(internalPort);
        Bstr client;
        if (SUCCEEDED(m.get()->get_InternalClient(client.out()))) entry->internalClient = client.text();
        return true;
    }

    bool add(uint16_t externalPort, const std::u16string& protocol, uint16_t internalPort,
             const std::u16string& internalClient, bool enabled, const std::u16string& description) override {
        Bstr proto(protocol), client(internalClient), desc(description);
        if (!proto || !client || !desc) return false;
        Ref<nat::IStaticPortMapping> m;
        HRESULT hr = collection_.get()->Add(LONG(externalPort), proto.get(), LONG(internalPort), client.get(),
                                            enabled ? VARIANT_TRUE : VARIANT_FALSE, desc.get(), m.out());
        return SUCCEEDED(hr) && m;
    }

    bool externalAddress(uint16_t externalPort, const std::u16string& protocol, std::u16string* text) override {
        if (text == nullptr) return false;
        Ref<nat::IStaticPortMapping> m = mapping(externalPort, protocol);
        if (!m) return false;
        Bstr address;
        if (FAILED(m.get()->get_ExternalIPAddress(address.out())) || !address) return false;
        *text = address.text();
        return true;
    }

private:
    Ref<nat::IStaticPortMapping> mapping(uint16_t externalPort, const std::u16string& protocol) {
        Ref<nat::IStaticPortMapping> m;
        Bstr proto(protocol);
        if (!proto) return m;
        if (FAILED(collection_.get()->get_Item(LONG(externalPort), proto.get(), m.out()))) return {};
        return m;
    }

    Ref<nat::IUPnPNAT> nat_;  // released after the collection
    Ref<nat::IStaticPortMappingCollection> collection_;
};

class NatSession : public GatewaySession {
public:
    std::unique_ptr<PortMappingCollection> collection() override {
        Ref<nat::IUPnPNAT> n;
        HRESULT hr = CoCreateInstance(nat::CLSID_UPnPNAT, nullptr, CLSCTX_ALL, nat::IID_IUPnPNAT,
                                      reinterpret_cast<void**>(n.out()));
        if (FAILED(hr) || !n) return nullptr;
        Ref<nat::IStaticPortMappingCollection> c;
        if (FAILED(n.get()->get_StaticPortMappingCollection(c.out())) || !c) return nullptr;
        return std::make_unique<NatCollection>(std::move(n), std::move(c));
    }

    // The NAT service does not say which local address reaches the gateway.
    bool localAddress(std::string*) override { return false; }
};

class Win32Gateway : public Gateway {
public:
    std::unique_ptr<GatewaySession> openSession() override { return std::make_unique<NatSession>(); }

    bool hostAddresses(std::vector<std::string>* dotted) override {
        if (dotted == nullptr) return false;
        dotted->clear();
        // winsock needs one WSAStartup per process before any lookup; it is
        // made once and never undone (the library tears nothing down).
        static const bool ready = [] {
            WSADATA data;
            return WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }();
        if (!ready) return false;
        char name[256] = {};
        if (gethostname(name, sizeof name) != 0) return false;
        name[sizeof name - 1] = 0;
        hostent* he = gethostbyname(name);
        if (he == nullptr || he->h_length != 4 || he->h_addr_list == nullptr) return false;
        for (char** a = he->h_addr_list; *a != nullptr; ++a) {
            in_addr addr;
            std::memcpy(&addr, *a, sizeof addr);
            const char* text = inet_ntoa(addr);
            if (text) dotted->emplace_back(text);
        }
        return !dotted->empty();
    }

    // The C runtime's rand(): 0 to RAND_MAX, which is 32767 here.
    int32_t randomValue() override {
        static_assert(RAND_MAX == 32767);
        return std::rand();
    }
};

}  // namespace

Gateway* makeGateway() { return new Win32Gateway; }

}  // namespace sonorix::platform::win
