// Linux kernel services: the portable ones plus priorities. Linux nice is
// per thread and a Win32 thread priority is relative to its process class,
// so a class sets a base nice for every thread of the process, and a thread
// raised above normal sits 2 below that base. Raised threads are remembered
// so that their boost is re-applied when the class changes.
//
// A class whose nice the process could not leave again (an ordinary user
// may raise a nice value but never lower it) is refused and nothing
// changes: a softphone that once asked for IDLE or BELOW_NORMAL would
// otherwise keep its audio at that nice for the life of the JVM.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <vector>

#include "platform/linux/kernel/realtime.h"
#include "platform/portable/portable_kernel.h"

namespace sonorix::platform::lnx {

class LinuxKernel : public PortableKernel {
public:
    LinuxKernel();

    // False for an unknown class (nothing changes) and when the system
    // refuses the new nice for a thread (EACCES/EPERM); threads already
    // changed are put back as far as the system allows.
    bool setPriorityClass(int32_t priorityClass) override;
    bool raiseThreadAboveNormal() override;
    void setAudioThreadLog(LogSink sink) override;

    // True when this process may set a thread's nice to `nice` or above
    // (CAP_SYS_NICE, or RLIMIT_NICE).
    static bool mayReachNice(int nice);

    // The base nice of a class; false for a value that is no class.
    static bool niceOfClass(int32_t priorityClass, int* nice);
    // How far a raised thread sits below the base.
    static constexpr int kRaiseOffset = 2;

    int baseNice();

private:
    std::mutex m_;
    int base_;
    std::vector<pid_t> raised_;  // threads that raised themselves
};

}  // namespace sonorix::platform::lnx
