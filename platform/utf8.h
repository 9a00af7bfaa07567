// The one UTF-8 decoder of the library, for device names both ways: the
// sound backend's product names from device descriptions, and the names
// Java asks for. One error policy for both: a malformed sequence reads as
// U+FFFD, so the same bytes give the same UTF-16 on either side, and a
// device whose description holds malformed bytes is still found by them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sonorix::platform {

constexpr char32_t kReplacement = 0xFFFD;

// The code point of s at i, advancing i past it; U+FFFD for a malformed
// sequence (a stray or missing continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF), of which i passes the bytes read.
constexpr char32_t nextCodePoint(std::string_view s, size_t& i) noexcept {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    uint32_t c = byte(i++);
    if (c < 0x80) return c;
    int extra;
    if ((c & 0xE0) == 0xC0) {
        c &= 0x1F, extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
        c &= 0x0F, extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
        c &= 0x07, extra = 3;
    } else {
        return kReplacement;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || (byte(i) & 0xC0) != 0x80) return kReplacement;
        c = (c << 6) | (byte(i++) & 0x3F);
    }
    constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
    return c;
}

// UTF-16 units of a code point (1 or 2) into out; the count written.
constexpr int putUtf16(char16_t* out, char32_t c) noexcept {
    if (c < 0x10000) {
        out[0] = char16_t(c);
        return 1;
    }
    out[0] = char16_t(0xD800 + ((c - 0x10000) >> 10));
    out[1] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    return 2;
}

}  // namespace sonorix::platform
