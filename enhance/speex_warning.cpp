// speexdsp's warning functions (the library's speexdsp is compiled with
// OVERRIDE_SPEEX_WARNING): each warning becomes one log line with
// speexdsp's own text and nothing added.
#include <cstdio>

#include "support/log.h"

extern "C" void speex_warning(const char* str) { sonorix::logLine(str); }

extern "C" void speex_warning_int(const char* str, int val) {
    char line[256];
    std::snprintf(line, sizeof line, "%s %d", str ? str : "", val);
    sonorix::logLine(line);
}
