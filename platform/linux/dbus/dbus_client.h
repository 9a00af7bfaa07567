// A small D-Bus client over libdbus-1, loaded at run time: the library does
// not depend on it, and a machine without it answers "no bus". One Bus is
// one private connection to the system or session bus, found the way
// libdbus finds it (its variables, else the well-known sockets). Every call
// has its own time-out, and so has connecting (done on a helper thread: the
// bus's hello has no time-out of its own), so a bus or a service that has
// stopped answering costs that time-out and nothing more. A Bus is used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <string>

struct DBusConnection;
struct DBusMessage;

namespace sonorix::platform::lnx::dbus {

// One argument of a call: only the basic types the library sends.
struct Arg {
    enum Kind { I32, U32, U64, Str } kind;
    uint64_t number = 0;
    const char* text = nullptr;
    static Arg i32(int32_t v) { return {I32, uint64_t(uint32_t(v)), nullptr}; }
    static Arg u32(uint32_t v) { return {U32, v, nullptr}; }
    static Arg u64(uint64_t v) { return {U64, v, nullptr}; }
    static Arg str(const char* s) { return {Str, 0, s}; }
};

// The first value of a reply, unwrapped from a variant where it is one.
struct Reply {
    bool ok = false;
    std::string error;  // the D-Bus error name, or why there is no reply
    bool isNumber = false;
    int64_t number = 0;  // any integer type, widened
};

class Bus {
public:
    enum class Which { System, Session };

    // Connects and says hello within timeoutMs; connected() tells.
    Bus(Which which, int timeoutMs);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    bool connected() const { return conn_ != nullptr; }
    const std::string& why() const { return why_; }

    Reply call(const char* service, const char* path, const char* interface, const char* method,
               const Arg* args, int argCount, int timeoutMs);
    // org.freedesktop.DBus.Properties.Get, the value unwrapped.
    Reply property(const char* service, const char* path, const char* interface, const char* name,
                   int timeoutMs);

    // True when libdbus-1 could be loaded.
    static bool available();

private:
    Reply send(DBusMessage* m, int timeoutMs);

    DBusConnection* conn_ = nullptr;
    std::string why_;
};

}  // namespace sonorix::platform::lnx::dbus
