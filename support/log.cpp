/*
 * Appends text lines to a log file, reopening it for each line so that nothing stays open between
 * calls.
 */
#include "support/log.h"

#include <cstdio>
#include <cstring>

#include "support/settings.h"

namespace sonorix {

#ifdef _WIN32
const char* logPath() { return "voxlanedata\\sonorixlog.dat"; }
#else
const char* logPath() { return "voxlanedata/sonorixlog.dat"; }
#endif
const char* logFallbackPath() { return "sonorixlog.dat"; }

void logLine(const char* text) {
    if (g_settings.logLevel.load(std::memory_order_relaxed) <= 4 || text == nullptr) return;
    // "ab": binary append, creates the file but never the folder.
    std::FILE* f = std::fopen(logPath(), "ab");
    // Reached when the folder is missing, for example; if this open fails too, the line is dropped
    // and the caller is not told.
    if (!f) f = std::fopen(logFallbackPath(), "ab");
    if (!f) return;
    std::fwrite(text, 1, std::strlen(text), f);
    std::fwrite("\r\n", 1, 2, f);
    std::fclose(f);
}

}  // namespace sonorix
