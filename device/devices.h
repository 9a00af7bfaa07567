// Device lists and the choice of a device by name, shared by the recorder
// (wave input) and the player (wave output).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/wave.h"

namespace sonorix::device {

// s widened to a new NUL-terminated UTF-16 string; null when it cannot be
// allocated or (on Windows) is not valid in the locale's 8-bit encoding.
// Elsewhere s is UTF-8, whatever the process locale, and a malformed
// sequence reads as U+FFFD (platform/utf8.h).
std::unique_ptr<char16_t[]> widenName(const char* s);

size_t u16len(const char16_t* s);
// Bounded comparison of at most n units, stopping at a common NUL.
int u16ncmp(const char16_t* a, const char16_t* b, size_t n);

// True for the names that select the system default device.
inline bool isDefaultName(const char* name) {
    return name[0] == '\0' || std::strcmp(name, "default") == 0 || std::strcmp(name, "Default") == 0;
}

// One look at a service's devices: its own snapshot when it has one (a
// platform service), else the count and each device's names (a test's
// plain service).
template <class Service>
void snapshotOf(Service& s, std::vector<platform::DeviceName>& out) {
    if constexpr (requires { s.devNames(out); }) {
        s.devNames(out);
    } else {
        out.clear();
        const uint32_t n = s.numDevs();
        out.resize(n);
        for (uint32_t id = 0; id < n; ++id) {
            out[id].hasA = s.devCapsA(id, out[id].a) == 0;
            out[id].hasW = s.devCapsW(id, out[id].w) == 0;
        }
    }
    for (platform::DeviceName& d : out) {
        d.a[platform::kPnameLen - 1] = '\0';
        d.w[platform::kPnameLen - 1] = u'\0';
    }
}

// The device whose product name matches `name`, trying exact, then ever
// shorter prefix matches; -1 (the wave mapper) when none matches. Every pass
// works on one snapshot of the device list: on a sound server each query
// is a round trip, and the passes would ask about 10 x (2N + 1) of them.
template <class Service>
int32_t chooseDevice(Service& s, const char* name) {
    if (isDefaultName(name)) return -1;
    std::vector<platform::DeviceName> devices;
    snapshotOf(s, devices);
    if (devices.empty()) return -1;
    std::unique_ptr<char16_t[]> wide = widenName(name);

    auto passA = [&](auto match) -> int32_t {
        for (size_t id = 0; id < devices.size(); ++id)
            if (devices[id].hasA && match(devices[id].a)) return int32_t(id);
        return -1;
    };
    auto passW = [&](auto match) -> int32_t {
        if (!wide) return -1;
        for (size_t id = 0; id < devices.size(); ++id)
            if (devices[id].hasW && match(devices[id].w)) return int32_t(id);
        return -1;
    };
    auto prefixA = [&](size_t k) {
        return passA([&](const char* p) { return std::strncmp(p, name, k) == 0; });
    };

    int32_t id;
    if ((id = passA([&](const char* p) { return std::strcmp(p, name) == 0; })) >= 0) return id;
    if ((id = passW([&](const char16_t* p) { return u16ncmp(p, wide.get(), SIZE_MAX) == 0; })) >= 0) return id;
    if ((id = prefixA(50)) >= 0) return id;
    if ((id = prefixA(30)) >= 0) return id;
    if ((id = passW([&](const char16_t* p) { return u16ncmp(p, wide.get(), 30) == 0; })) >= 0) return id;
    for (size_t k : {18, 9, 5, 3, 1})
        if ((id = prefixA(k)) >= 0) return id;
    return -1;
}

// The device list as Java gets it: UTF-16LE product names, each followed by
// CR LF, no terminator.
struct DeviceList {
    static constexpr int kUnits = 8190;
    int32_t bytes = 0;  // 0 when none fits
    unsigned char data[2 * kUnits];
};

// Lists the product names of one snapshot into out. The limit counts UTF-16 units: 8186 for
// a bufferLength above 8190, else bufferLength - 4.
template <class Service>
void listDevices(Service& s, int32_t bufferLength, DeviceList& out) {
    constexpr int kUnits = DeviceList::kUnits;
    char16_t list[kUnits];
    // A bufferLength of 4 or less leaves no room (and -4 must not overflow).
    int32_t limit = bufferLength > kUnits ? kUnits - 4 : bufferLength <= 4 ? 0 : bufferLength - 4;
    int32_t units = 0;
    out.bytes = 0;
    std::vector<platform::DeviceName> devices;
    snapshotOf(s, devices);
    for (const platform::DeviceName& d : devices) {
        if (!d.hasW) continue;
        const char16_t* pname = d.w;
        int32_t n = int32_t(u16len(pname));
        if (units + n + 2 >= limit) break;
        std::memcpy(list + units, pname, size_t(n) * sizeof(char16_t));
        list[units + n] = u'\r';
        list[units + n + 1] = u'\n';
        units += n + 2;
    }
    if (units <= 0) return;
    // UTF-16LE bytes, whatever the host's byte order.
    for (int32_t i = 0; i < units; ++i) {
        out.data[2 * i] = static_cast<unsigned char>(list[i] & 0xFF);
        out.data[2 * i + 1] = static_cast<unsigned char>(list[i] >> 8);
    }
    out.bytes = 2 * units;
}

}  // namespace sonorix::device
