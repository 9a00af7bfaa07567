/*
 * Answers the idle and window calls with fixed results, without touching their arguments: last
 * input unknown, no window, or -2 for not found. Only the priority call reaches the system.
 */
#include "support/desktop.h"

#include "native/settings.h"
#include "platform/backend.h"

namespace sonorix {

int32_t idleCheck(int32_t) { return -1; }

bool setProcessPriority(int32_t requestedClass) {
    try {
        if (g_settings.priorityClass.load() == requestedClass) return true;
        // Stored before the system call, so repeating a class returns true without another
        // attempt, whatever the first one returned.
        g_settings.priorityClass.store(requestedClass);
        return platform::kernel().setPriorityClass(requestedClass);
    } catch (...) {
        return false;
    }
}

int64_t findWindow(JNIEnv*, jbyteArray, int32_t) { return 0; }
int32_t showWindow(JNIEnv*, jbyteArray, int32_t, int32_t) { return -2; }
int32_t setWindowLong(JNIEnv*, jbyteArray, int32_t, int32_t, int64_t) { return -2; }
int32_t setWindowPos(JNIEnv*, jbyteArray, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return -2; }
int32_t moveWindow(JNIEnv*, jbyteArray, int32_t, int32_t, int32_t, int32_t, int32_t) { return -2; }
int32_t setParent(JNIEnv*, jbyteArray, int32_t, jbyteArray, int32_t) { return -2; }

}  // namespace sonorix
