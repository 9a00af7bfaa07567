/*
 * Turns a UTF-8 device description into two bounded product names, and answers small text
 * questions about port names and role lists. The description is decoded once, one code point at a
 * time, and each code point is offered to the 8-bit and the 16-bit buffer, which fill up
 * independently. No function keeps state between calls or allocates.
 */
#include "platform/linux/pulse/pulse_util.h"

#include <pulse/def.h>

namespace sonorix::platform::pulse {

namespace {

// Next code point of s from i (advancing i); U+FFFD for a malformed sequence.
char32_t nextCodePoint(std::string_view s, size_t& i) {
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
        return 0xFFFD;
    }
    for (int k = 0; k < extra; ++k) {
        // The byte that breaks a sequence is not consumed, so it is decoded afresh on the next
        // call: C3 41 gives U+FFFD, then 'A'.
        if (i >= s.size() || (byte(i) & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (byte(i++) & 0x3F);
    }
    static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms are refused by the minimum for their length. C0 80 would otherwise decode to
    // 0 and end the name early in productNames.
    if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
    return c;
}

int utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

void putUtf8(char* out, char32_t c) {
    if (c < 0x80) {
        out[0] = char(c);
    } else if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
    } else {
        out[0] = char(0xF0 | (c >> 18));
        out[1] = char(0x80 | ((c >> 12) & 0x3F));
        out[2] = char(0x80 | ((c >> 6) & 0x3F));
        out[3] = char(0x80 | (c & 0x3F));
    }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

void productNames(std::string_view description, char (&a)[kPnameLen], char16_t (&w)[kPnameLen]) {
    constexpr size_t kMax = kPnameLen - 1;
    size_t na = 0, nw = 0;
    bool aFull = false, wFull = false;
    for (size_t i = 0; i < description.size() && !(aFull && wFull);) {
        char32_t c = nextCodePoint(description, i);
        if (c == 0) break;
        if (!aFull) {
            size_t len = size_t(utf8Length(c));
            // A form closes at the first character that does not fit, even if a later, shorter one
            // would, so the result stays a prefix of the description.
            if (na + len > kMax) {
                aFull = true;
            } else {
                putUtf8(a + na, c);
                na += len;
            }
        }
        if (!wFull) {
            size_t len = c >= 0x10000 ? 2 : 1;
            if (nw + len > kMax) {
                wFull = true;
            } else if (len == 2) {
                // U+1F600 leaves 0xF600 after the subtraction, which gives the pair D83D DE00.
                w[nw++] = char16_t(0xD800 + ((c - 0x10000) >> 10));
                w[nw++] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                w[nw++] = char16_t(c);
            }
        }
    }
    a[na] = '\0';
    w[nw] = u'\0';
}

bool isLinePort(std::string_view portName, int portType) {
    if (portType == PA_DEVICE_PORT_TYPE_LINE) return true;
    if (portType != PA_DEVICE_PORT_TYPE_UNKNOWN) return false;
    // Adding to i instead of subtracting from size() keeps names shorter than four characters from
    // wrapping around.
    for (size_t i = 0; i + 4 <= portName.size(); ++i) {
        if (lower(portName[i]) == 'l' && lower(portName[i + 1]) == 'i' && lower(portName[i + 2]) == 'n' &&
            lower(portName[i + 3]) == 'e')
            return true;
    }
    return false;
}

bool hasRole(std::string_view roles, std::string_view role) {
    size_t i = 0;
    while (i < roles.size()) {
        while (i < roles.size() && roles[i] == ' ') ++i;
        size_t j = i;
        while (j < roles.size() && roles[j] != ' ') ++j;
        // Whole words are compared, so "phone" does not match "headphone". The j > i test keeps
        // trailing spaces from matching an empty role.
        if (j > i && roles.substr(i, j - i) == role) return true;
        i = j;
    }
    return false;
}

}  // namespace sonorix::platform::pulse
