// Kernel services on Win32: named events are kernel objects (shared in the
// session by name), worker threads are CreateThread threads that carry on by
// themselves once their handle is closed.
#include "platform/kernel.h"
#include "platform/win32/win32_services.h"

#include "platform/win32/win32.h"

namespace sonorix::platform::win {

namespace {

struct ThreadStart {
    ThreadJob job;
    void* arg;
};

DWORD WINAPI threadMain(LPVOID p) {
    ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    start.job(start.arg);
    return 0;
}

class Win32Kernel : public Kernel {
public:
    uint32_t tickCount() override { return GetTickCount(); }
    void sleep(uint32_t ms) override { Sleep(ms); }

    EventHandle createEvent(const char* name, bool manualReset, bool initialState) override {
        // An existing event of that name is opened (GetLastError then says
        // ERROR_ALREADY_EXISTS); null when neither works.
        return CreateEventA(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, name);
    }
    bool setEvent(EventHandle e) override { return SetEvent(e) != 0; }
    bool resetEvent(EventHandle e) override { return ResetEvent(e) != 0; }
    bool closeEvent(EventHandle e) override { return CloseHandle(e) != 0; }
    uint32_t waitEvent(EventHandle e, uint32_t timeoutMs) override {
        return WaitForSingleObject(e, timeoutMs);
    }
    uint32_t lastError() override { return GetLastError(); }

    ThreadHandle createThread(ThreadJob job, void* arg) override {
        if (job == nullptr) return nullptr;
        auto* start = new (std::nothrow) ThreadStart{job, arg};
        if (start == nullptr) return nullptr;
        HANDLE h = CreateThread(nullptr, 0, threadMain, start, 0, nullptr);
        if (h == nullptr) delete start;
        return h;
    }
    uint32_t waitThread(ThreadHandle t, uint32_t timeoutMs) override {
        return t ? WaitForSingleObject(t, timeoutMs) : WAIT_FAILED;
    }
    void closeThread(ThreadHandle t) override {
        if (t) CloseHandle(t);
    }

    bool setPriorityClass(int32_t priorityClass) override {
        return SetPriorityClass(GetCurrentProcess(), DWORD(priorityClass)) != 0;
    }
    bool raiseThreadAboveNormal() override {
        return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL) != 0;
    }
};

}  // namespace

Kernel* makeKernel() { return new Win32Kernel; }

}  // namespace sonorix::platform::win
