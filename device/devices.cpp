#include "device/devices.h"

#include <cstdlib>
#include <new>
#include <string_view>

#include "platform/utf8.h"

namespace sonorix::device {

size_t u16len(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

int u16ncmp(const char16_t* a, const char16_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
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
// UTF-8 to UTF-16, independent of the process locale, with the backend's
// decoder: a malformed sequence reads as U+FFFD, as in the product names.
std::unique_ptr<char16_t[]> widenName(const char* s) {
    std::string_view in(s);
    // At most one unit per byte: a pair needs four bytes.
    std::unique_ptr<char16_t[]> out(new (std::nothrow) char16_t[in.size() + 1]);
    if (!out) return nullptr;
    size_t o = 0;
    for (size_t i = 0; i < in.size();) o += size_t(platform::putUtf16(out.get() + o, platform::nextCodePoint(in, i)));
    out[o] = u'\0';
    return out;
}
#endif

}  // namespace sonorix::device
