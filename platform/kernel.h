// Kernel services the core relies on: the millisecond tick, sleeping,
// manual-reset events (optionally shared by name), worker threads that may
// be abandoned after a bounded wait, and thread / process priority.
#pragma once

#include <cstdint>

namespace sonorix::platform {

using EventHandle = void*;
using ThreadHandle = void*;
using ThreadJob = void (*)(void*);
using LogSink = void (*)(const char* line);

constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_ABANDONED = 0x80;
constexpr uint32_t WAIT_TIMEOUT = 0x102;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

constexpr int32_t NORMAL_PRIORITY_CLASS = 0x20;
constexpr int32_t IDLE_PRIORITY_CLASS = 0x40;
constexpr int32_t HIGH_PRIORITY_CLASS = 0x80;
constexpr int32_t REALTIME_PRIORITY_CLASS = 0x100;
constexpr int32_t BELOW_NORMAL_PRIORITY_CLASS = 0x4000;
constexpr int32_t ABOVE_NORMAL_PRIORITY_CLASS = 0x8000;

class Kernel {
public:
    virtual ~Kernel() = default;

    // Milliseconds since system start, wrapping at 2^32.
    virtual uint32_t tickCount() = 0;
    virtual void sleep(uint32_t ms) = 0;

    // A manual- or auto-reset event. With a name, every creator in the
    // process (and on Win32 the session) shares one event object.
    // Returns null on failure.
    virtual EventHandle createEvent(const char* name, bool manualReset, bool initialState) = 0;
    virtual bool setEvent(EventHandle e) = 0;
    virtual bool resetEvent(EventHandle e) = 0;
    virtual bool closeEvent(EventHandle e) = 0;
    // WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED (then
    // lastError() gives the system's code).
    virtual uint32_t waitEvent(EventHandle e, uint32_t timeoutMs) = 0;
    virtual uint32_t lastError() = 0;

    // Starts job(arg) at once on a new thread; null when no thread can be
    // made. The handle is only for waiting: closing it leaves the thread
    // running by itself.
    virtual ThreadHandle createThread(ThreadJob job, void* arg) = 0;
    // Returns when the thread has ended or the limit has passed.
    virtual uint32_t waitThread(ThreadHandle t, uint32_t timeoutMs) = 0;
    virtual void closeThread(ThreadHandle t) = 0;

    // Process priority class; false when the system refused it.
    virtual bool setPriorityClass(int32_t priorityClass) = 0;
    // Raises the calling thread to above-normal priority.
    virtual bool raiseThreadAboveNormal() = 0;

    // Where the backend writes what its audio threads were granted (real-
    // time scheduling for the threads it owns that block once per audio
    // block): one report, written once.
    virtual void setAudioThreadLog(LogSink) {}
};

}  // namespace sonorix::platform
