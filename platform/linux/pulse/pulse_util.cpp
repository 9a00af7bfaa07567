#include "platform/linux/pulse/pulse_util.h"

#include <pulse/def.h>

#include "platform/utf8.h"

namespace sonorix::platform::pulse {

namespace {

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
            } else {
                nw += size_t(putUtf16(w + nw, c));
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
