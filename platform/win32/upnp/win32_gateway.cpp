// The gateway through the Windows UPnP NAT service (COM) and the host
// address through winsock. The calling thread must already belong to a COM
// apartment: the library never initialises COM itself, so on a thread
// without one CoCreateInstance fails and there is no session. Every pointer
// the service hands back is checked for null before use and released once.
#include <cstring>
#include <mutex>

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
    // ASCII / ANSI text widened through the ANSI code page.
    explicit Bstr(const char* text) {
        if (text == nullptr) text = "";
        int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
        if (n <= 0) {
            s_ = SysAllocString(L"");
            return;
        }
        s_ = SysAllocStringLen(nullptr, UINT(n - 1));
        if (s_) MultiByteToWideChar(CP_ACP, 0, text, -1, s_, n);
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(s_); }
    BSTR* out() { return &s_; }
    BSTR get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    BSTR s_ = nullptr;
};

class NatSession : public GatewaySession {
public:
    NatSession(Ref<nat::IUPnPNAT> n, Ref<nat::IStaticPortMappingCollection> c)
        : nat_(std::move(n)), collection_(std::move(c)) {}

    bool getMapping(uint16_t externalPort, const char* protocol, PortMappingEntry* entry) override {
        Bstr proto(protocol);
        if (!proto) return false;
        Ref<nat::IStaticPortMapping> m;
        if (FAILED(collection_.get()->get_Item(LONG(externalPort), proto.get(), m.out())) || !m) return false;
        if (entry == nullptr) return true;
        *entry = PortMappingEntry{};
        LONG internalPort = 0;
        if (SUCCEEDED(m.get()->get_InternalPort(&internalPort))) entry->internalPort = uint16_t(internalPort);
        Bstr client;
        if (SUCCEEDED(m.get()->get_InternalClient(client.out())) && client) {
            WideCharToMultiByte(CP_ACP, 0, client.get(), -1, entry->internalClient,
                                int(sizeof entry->internalClient), nullptr, nullptr);
            entry->internalClient[sizeof entry->internalClient - 1] = 0;
        }
        Bstr external;
        if (SUCCEEDED(m.get()->get_ExternalIPAddress(external.out())) && external) {
            // Copied whole or not at all; the core decides what length it keeps.
            UINT n = SysStringLen(external.get());
            constexpr UINT cap = sizeof entry->externalAddress / sizeof entry->externalAddress[0];
            if (n < cap) {
                std::memcpy(entry->externalAddress, external.get(), n * sizeof(char16_t));
                entry->externalAddress[n] = 0;
            }
        }
        return true;
    }

    bool addMapping(uint16_t externalPort, const char* protocol, uint16_t internalPort, const char* internalClient,
                    bool enabled, const char* description) override {
        Bstr proto(protocol), client(internalClient), desc(description);
        if (!proto || !client || !desc) return false;
        Ref<nat::IStaticPortMapping> m;
        HRESULT hr = collection_.get()->Add(LONG(externalPort), proto.get(), LONG(internalPort), client.get(),
                                            enabled ? VARIANT_TRUE : VARIANT_FALSE, desc.get(), m.out());
        return SUCCEEDED(hr) && m;
    }

    // The NAT service does not say which local address reaches the gateway.
    bool localAddress(char*, int) override { return false; }

private:
    Ref<nat::IUPnPNAT> nat_;  // released after the collection
    Ref<nat::IStaticPortMappingCollection> collection_;
};

class Win32Gateway : public Gateway {
public:
    std::unique_ptr<GatewaySession> openSession() override {
        Ref<nat::IUPnPNAT> n;
        HRESULT hr = CoCreateInstance(nat::CLSID_UPnPNAT, nullptr, CLSCTX_ALL, nat::IID_IUPnPNAT,
                                      reinterpret_cast<void**>(n.out()));
        if (FAILED(hr) || !n) return nullptr;
        Ref<nat::IStaticPortMappingCollection> c;
        if (FAILED(n.get()->get_StaticPortMappingCollection(c.out())) || !c) return nullptr;
        return std::make_unique<NatSession>(std::move(n), std::move(c));
    }

    bool hostAddress(char* buf, int len) override {
        if (buf == nullptr || len <= 0) return false;
        buf[0] = 0;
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
        if (he == nullptr || he->h_length != 4 || he->h_addr_list == nullptr || he->h_addr_list[0] == nullptr)
            return false;
        in_addr a;
        std::memcpy(&a, he->h_addr_list[0], sizeof a);
        const char* text = inet_ntoa(a);
        if (text == nullptr || int(std::strlen(text)) >= len) return false;
        std::strcpy(buf, text);
        return true;
    }
};

}  // namespace

Gateway* makeGateway() { return new Win32Gateway; }

}  // namespace sonorix::platform::win
