/*
 * Events and threads are heap objects handed out as opaque handles and kept alive by atomic
 * reference counts, so closing a handle does not pull the object from under a waiter of an event
 * or a running job. Events pair a mutex and condition variable with a flag and a set counter;
 * named ones are also shared through one process-wide table whose lock guards lookup and removal.
 * Threads run detached and report completion through a flag that waitThread watches. Failures of
 * createEvent and waitEvent leave a code in a per-thread slot read by lastError.
 */
#include "platform/portable/portable_kernel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace sonorix::platform {

namespace {

// Written on failure only; a successful call does not clear it, so it means something only right
// after a call that failed.
thread_local uint32_t t_lastError = 0;

struct Event {
    std::mutex m;
    std::condition_variable cv;
    bool signaled = false;
    bool manualReset = true;
    // Moves at every set: a manual-reset waiter is released by any set since
    // its wait began, even when another thread reset the event before the
    // waiter got the mutex back (every thread waiting at a set is released).
    uint64_t generation = 0;
    int waiting = 0;
    std::atomic<int> refs{1};
    std::string name;  // empty: unnamed
};

struct NamedTable {
    std::mutex m;
    std::map<std::string, Event*> events;
};

// Detached threads may still be closing named events while the process exits, so the table has to
// outlive static destruction.
NamedTable& namedTable() {
    static NamedTable* t = new NamedTable;  // never destroyed
    return *t;
}

void release(Event* ev) {
    if (ev->name.empty()) {
        if (ev->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete ev;
        return;
    }
    // The count of a named event drops under the table lock because createEvent looks up and adds
    // its reference under the same lock. Without it, a lookup could return an event whose count
    // had just reached zero.
    NamedTable& t = namedTable();
    std::lock_guard<std::mutex> g(t.m);
    if (ev->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        auto it = t.events.find(ev->name);
        if (it != t.events.end() && it->second == ev) t.events.erase(it);
        delete ev;
    }
}

struct Thread {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<int> refs{2};  // the handle and the running thread
    ThreadJob job;
    void* arg;
};

void dropThread(Thread* t) {
    if (t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete t;
}

}  // namespace

uint32_t PortableKernel::tickCount() {
    timespec ts{};
#ifdef CLOCK_BOOTTIME
    clock_gettime(CLOCK_BOOTTIME, &ts);
#else
    clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
    // Widened to 64 bits before multiplying, then cut to 32: 5 s and 250000000 ns give 5250, and
    // the result wraps to 0 after 4294967296 ms, about 49.7 days. Callers should compare ticks by
    // unsigned difference.
    uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return uint32_t(ms);
}

void PortableKernel::sleep(uint32_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

EventHandle PortableKernel::createEvent(const char* name, bool manualReset, bool initialState) {
    try {
        if (name && *name) {
            NamedTable& t = namedTable();
            std::lock_guard<std::mutex> g(t.m);
            auto it = t.events.find(name);
            if (it != t.events.end()) {
                // An existing event keeps its own reset mode and state; manualReset and
                // initialState are ignored here. Each such open needs its own closeEvent.
                it->second->refs.fetch_add(1, std::memory_order_acq_rel);
                return it->second;
            }
            auto* ev = new Event;
            ev->name = name;
            ev->manualReset = manualReset;
            ev->signaled = initialState;
            t.events.emplace(ev->name, ev);
            return ev;
        }
        auto* ev = new Event;
        ev->manualReset = manualReset;
        ev->signaled = initialState;
        return ev;
    } catch (...) {
        t_lastError = 8;  // not enough memory
        return nullptr;
    }
}

bool PortableKernel::setEvent(EventHandle e) {
    if (!e) return false;
    auto* ev = static_cast<Event*>(e);
    {
        std::lock_guard<std::mutex> g(ev->m);
        ev->signaled = true;
        // Counted in the same locked step as the flag, so a waiter sees both changes or neither.
        ++ev->generation;
    }
    ev->cv.notify_all();
    return true;
}

bool PortableKernel::resetEvent(EventHandle e) {
    if (!e) return false;
    auto* ev = static_cast<Event*>(e);
    std::lock_guard<std::mutex> g(ev->m);
    ev->signaled = false;
    return true;
}

bool PortableKernel::closeEvent(EventHandle e) {
    if (!e) return false;
    release(static_cast<Event*>(e));
    return true;
}

uint32_t PortableKernel::waitEvent(EventHandle e, uint32_t timeoutMs) {
    if (!e) {
        t_lastError = 6;  // invalid handle
        return WAIT_FAILED;
    }
    auto* ev = static_cast<Event*>(e);
    // A waiter keeps the event alive for the length of its wait.
    ev->refs.fetch_add(1, std::memory_order_acq_rel);
    bool got;
    {
        std::unique_lock<std::mutex> lk(ev->m);
        // Read under the mutex before the first check. If it is 4 here and a set followed by a
        // reset leaves the flag false with the counter at 5, a manual-reset waiter still gets
        // through.
        const uint64_t began = ev->generation;
        // An auto-reset event releases one waiter per set: only the flag counts.
        auto ready = [ev, began] { return ev->signaled || (ev->manualReset && ev->generation != began); };
        ++ev->waiting;
        if (timeoutMs == INFINITE_WAIT)
            ev->cv.wait(lk, ready), got = true;
        else
            got = ev->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready);
        --ev->waiting;
        // Consumed before the mutex is released: notify_all wakes every waiter, but the first to
        // get the mutex clears the flag and the others go back to waiting.
        if (got && !ev->manualReset) ev->signaled = false;
    }
    // Must follow the block above, since this may delete the event along with the mutex that lk
    // held.
    release(ev);
    return got ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

uint32_t PortableKernel::lastError() { return t_lastError; }

ThreadHandle PortableKernel::createThread(ThreadJob job, void* arg) {
    Thread* t = nullptr;
    try {
        t = new Thread;
        t->job = job;
        t->arg = arg;
        std::thread([t] {
            t->job(t->arg);
            {
                std::lock_guard<std::mutex> g(t->m);
                t->done = true;
            }
            t->cv.notify_all();
            // Comes last because the handle may already be closed, in which case this frees the
            // mutex and condition variable used just above.
            dropThread(t);
        }).detach();
        return t;
    } catch (...) {
        // Reached when the allocation or the thread start failed, so no job shares the object and
        // it can be deleted without counting down.
        delete t;
        return nullptr;
    }
}

// Takes no reference of its own: the handle must stay open until the wait returns.
uint32_t PortableKernel::waitThread(ThreadHandle h, uint32_t timeoutMs) {
    if (!h) return WAIT_FAILED;
    auto* t = static_cast<Thread*>(h);
    std::unique_lock<std::mutex> lk(t->m);
    auto done = [t] { return t->done; };
    if (timeoutMs == INFINITE_WAIT) {
        t->cv.wait(lk, done);
        return WAIT_OBJECT_0;
    }
    return t->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), done) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// Gives up the handle without stopping or joining the job, which runs on and frees the object when
// it ends.
void PortableKernel::closeThread(ThreadHandle h) {
    if (h) dropThread(static_cast<Thread*>(h));
}

int PortableKernel::waitingCount(EventHandle e) {
    if (!e) return 0;
    auto* ev = static_cast<Event*>(e);
    std::lock_guard<std::mutex> g(ev->m);
    return ev->waiting;
}

int PortableKernel::namedEventCount() {
    NamedTable& t = namedTable();
    std::lock_guard<std::mutex> g(t.m);
    return int(t.events.size());
}

}  // namespace sonorix::platform
