#include "support/priority.h"

#include "platform/backend.h"
#include "support/log.h"
#include "support/settings.h"

namespace sonorix {

namespace {

// What the backend's audio threads were granted reaches the log once; the
// first call into the priority setter (a call's first read or write) is
// early enough, as the backend keeps a report made before.
void logAudioThreadGrants() {
    static const bool once = (platform::kernel().setAudioThreadLog(&logLine), true);
    (void)once;
}

}  // namespace

bool setProcessPriority(int32_t requestedClass) {
    try {
        logAudioThreadGrants();
        if (g_settings.priorityClass.load() == requestedClass) return true;
        g_settings.priorityClass.store(requestedClass);
        return platform::kernel().setPriorityClass(requestedClass);
    } catch (...) {
        return false;
    }
}

}  // namespace sonorix
