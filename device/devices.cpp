/*
 * Widens 8-bit device names to UTF-16, and measures and compares UTF-16 strings for the templates
 * in the header. chooseDevice widens the wanted name once and compares it with wide product names,
 * while listDevices uses the length to pack its list. No state is kept between calls.
 */
#include "device/devices.h"

#include <cstdlib>
#include <new>

namespace sonorix::device {

size_t u16len(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

int u16ncmp(const char16_t* a, const char16_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        // The units are equal here, so a zero ends both strings; this lets chooseDevice pass
        // SIZE_MAX to compare whole names.
        if (a[i] == 0) return 0;
    }
    return 0;
}

#ifdef _WIN32
// The runtime's multibyte-to-wide conversion of the default locale.
std::unique_ptr<char16_t[]> widenName(const char* s) {
    size_t len = std::strlen(s);
    std::unique_ptr<char16_t[]> out(new (std::nothrow) char16_t[len + 1]);
    if (!out) return nullptr;
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    if (std::mbstowcs(reinterpret_cast<wchar_t*>(out.get()), s, len + 1) == size_t(-1)) return nullptr;
    return out;
}
#else
// UTF-8 to UTF-16, independent of the process locale.
std::unique_ptr<char16_t[]> widenName(const char* s) {
    size_t len = std::strlen(s);
    // One unit per byte is enough: sequences of one to three bytes give one unit, those of four
    // give two.
    std::unique_ptr<char16_t[]> out(new (std::nothrow) char16_t[len + 1]);
    if (!out) return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    size_t o = 0;
    while (*p) {
        uint32_t c = *p;
        int extra;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            c &= 0x1F, extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            c &= 0x0F, extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            c &= 0x07, extra = 3;
        } else {
            return nullptr;
        }
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            // A sequence cut short by the end of the string fails here, since NUL is no
            // continuation byte, so p never passes the terminator.
            if ((*p & 0xC0) != 0x80) return nullptr;
            c = (c << 6) | (*p & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are invalid.
        static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return nullptr;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
            c -= 0x10000;
            out[o++] = char16_t(0xD800 + (c >> 10));
            out[o++] = char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out[o++] = char16_t(c);
        }
    }
    out[o] = u'\0';
    return out;
}
#endif

}  // namespace sonorix::device
