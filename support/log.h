// Diagnostic log: one text line (bytes + CR LF) appended per call while the
// log level is above 4. The file is opened and closed for every line.
#pragma once

namespace sonorix {

void logLine(const char* text);

// The log file path and its fallback, relative to the working directory.
const char* logPath();
const char* logFallbackPath();

}  // namespace sonorix
