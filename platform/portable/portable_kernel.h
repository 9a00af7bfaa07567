// Kernel services in portable C++: events (with a process-wide table of
// named events), abandonable worker threads and sleeping. The Linux and
// simulated backends build on it; priorities are left to the subclass.
#pragma once

#include "platform/kernel.h"

namespace sonorix::platform {

class PortableKernel : public Kernel {
public:
    uint32_t tickCount() override;
    void sleep(uint32_t ms) override;
    EventHandle createEvent(const char* name, bool manualReset, bool initialState) override;
    bool setEvent(EventHandle e) override;
    bool resetEvent(EventHandle e) override;
    bool closeEvent(EventHandle e) override;
    uint32_t waitEvent(EventHandle e, uint32_t timeoutMs) override;
    uint32_t lastError() override;
    ThreadHandle createThread(ThreadJob job, void* arg) override;
    uint32_t waitThread(ThreadHandle t, uint32_t timeoutMs) override;
    void closeThread(ThreadHandle t) override;
    bool setPriorityClass(int32_t) override { return true; }
    bool raiseThreadAboveNormal() override { return true; }

    // Number of live named events (tests check that closes release them).
    static int namedEventCount();
    // Threads inside waitEvent on e; once counted, a thread is sure to see
    // the next set.
    static int waitingCount(EventHandle e);
};

}  // namespace sonorix::platform
