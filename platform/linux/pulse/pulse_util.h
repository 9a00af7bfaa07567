// Small pure helpers of the PulseAudio backend: product names from device
// descriptions, the 16-bit level scale and the port kinds.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/wave.h"

namespace sonorix::platform::pulse {

// The product name forms of a UTF-8 description, cut to 31 characters: the
// UTF-16 form holds at most 31 units (a surrogate pair is never split), the
// 8-bit form the UTF-8 bytes of the same characters, at most 31 bytes and
// never a split sequence. Malformed input bytes become U+FFFD.
void productNames(std::string_view description, char (&a)[kPnameLen], char16_t (&w)[kPnameLen]);

// 0..65535 <-> 0..PA_VOLUME_NORM (65536), exact both ways at the ends and
// level -> volume -> level exact for every level; volumes above NORM read
// as 65535.
constexpr uint32_t kVolumeNorm = 0x10000u;
constexpr uint32_t levelToVolume(uint32_t level) {
    if (level > 0xFFFFu) level = 0xFFFFu;
    return uint32_t((uint64_t(level) * kVolumeNorm + 0x7FFFu) / 0xFFFFu);
}
constexpr uint32_t volumeToLevel(uint32_t volume) {
    if (volume >= kVolumeNorm) return 0xFFFFu;
    return uint32_t((uint64_t(volume) * 0xFFFFu + 0x8000u) / kVolumeNorm);
}

// True when a source's active port is a line input: its type says so, or,
// with no type known, its name holds "line" (any case).
bool isLinePort(std::string_view portName, int portType);

// True when a space-separated role list (device.intended_roles) holds role.
bool hasRole(std::string_view roles, std::string_view role);

}  // namespace sonorix::platform::pulse
