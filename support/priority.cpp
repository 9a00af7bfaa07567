/*
 * Remembers the last requested priority class and goes to the kernel layer only for a different
 * one; an exception becomes false.
 */
#include "support/priority.h"

#include "platform/backend.h"
#include "support/settings.h"

namespace sonorix {

bool setProcessPriority(int32_t requestedClass) {
    try {
        if (g_settings.priorityClass.load() == requestedClass) return true;
        g_settings.priorityClass.store(requestedClass);
        return platform::kernel().setPriorityClass(requestedClass);
    } catch (...) {
        return false;
    }
}

}  // namespace sonorix
