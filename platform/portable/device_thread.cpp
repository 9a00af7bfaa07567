#include "platform/portable/device_thread.h"

#include <atomic>
#include <new>

namespace sonorix::platform {

namespace {

std::atomic<int> g_running{0};
std::atomic<uint64_t> g_overflows{0};

// A device can have at most its blocks (90 for a player) plus open and
// close outstanding; the ring leaves room for several times that while the
// thread is busy in a long callback (a reopen).
constexpr uint32_t kCells = 1024;
static_assert((kCells & (kCells - 1)) == 0);

// How long the thread lets a driver callback that is still inside the ring's
// callback (between its record and its return) get out before the device's
// memory goes. Microseconds in practice; past the bound it is kept for good.
constexpr int kLeaveWaitMs = 2000;

struct Device {
    Kernel* kernel = nullptr;
    WaveCallback callback = nullptr;
    uintptr_t instance = 0;
    uint32_t closeMessage = 0;
    EventHandle wake = nullptr;

    // Driver callbacks between their entry and their return.
    std::atomic<int> inside{0};

    // Bounded multi-producer ring (sequence-numbered cells), one consumer.
    struct Cell {
        std::atomic<uint32_t> seq{0};
        WaveHandle h = nullptr;
        uint32_t msg = 0;
        uintptr_t p1 = 0, p2 = 0;
    };
    Cell cells[kCells];
    std::atomic<uint32_t> tail{0};
    uint32_t head = 0;  // the thread's

    // The close notification never competes for a cell.
    std::atomic<bool> closed{false};
    WaveHandle closeHandle = nullptr;
    uintptr_t closeP1 = 0, closeP2 = 0;

    Device() {
        for (uint32_t i = 0; i < kCells; ++i) cells[i].seq.store(i, std::memory_order_relaxed);
    }

    bool push(WaveHandle h, uint32_t msg, uintptr_t p1, uintptr_t p2) noexcept {
        uint32_t pos = tail.load(std::memory_order_relaxed);
        for (;;) {
            Cell& c = cells[pos & (kCells - 1)];
            uint32_t seq = c.seq.load(std::memory_order_acquire);
            int32_t diff = int32_t(seq - pos);
            if (diff == 0) {
                if (tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    c.h = h;
                    c.msg = msg;
                    c.p1 = p1;
                    c.p2 = p2;
                    c.seq.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;  // full
            } else {
                pos = tail.load(std::memory_order_relaxed);
            }
        }
    }

    bool pop(Cell& out) noexcept {
        Cell& c = cells[head & (kCells - 1)];
        if (c.seq.load(std::memory_order_acquire) != head + 1) return false;
        out.h = c.h;
        out.msg = c.msg;
        out.p1 = c.p1;
        out.p2 = c.p2;
        c.seq.store(head + kCells, std::memory_order_release);
        ++head;
        return true;
    }

    void deliver(WaveHandle h, uint32_t msg, uintptr_t p1, uintptr_t p2) noexcept {
        try {
            callback(h, msg, instance, p1, p2);
        } catch (...) {
        }
    }

    void drain() noexcept {
        Cell c;
        while (pop(c)) deliver(c.h, c.msg, c.p1, c.p2);
    }

    // True once no driver callback is inside the ring's callback.
    bool waitLeft() noexcept {
        for (int i = 0; i < kLeaveWaitMs && inside.load(std::memory_order_acquire) != 0; ++i) kernel->sleep(1);
        return inside.load(std::memory_order_acquire) == 0;
    }

    void release() noexcept {
        if (wake) kernel->closeEvent(wake);
        delete this;
    }
};

// The driver's callback: record and signal, nothing else.
void ringCallback(WaveHandle h, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t p2) {
    auto* d = reinterpret_cast<Device*>(instance);
    if (d == nullptr) return;
    d->inside.fetch_add(1, std::memory_order_acq_rel);
    if (msg == d->closeMessage) {
        d->closeHandle = h;
        d->closeP1 = p1;
        d->closeP2 = p2;
        d->closed.store(true, std::memory_order_release);
    } else if (!d->push(h, msg, p1, p2)) {
        g_overflows.fetch_add(1, std::memory_order_relaxed);
    }
    d->kernel->setEvent(d->wake);
    d->inside.fetch_sub(1, std::memory_order_acq_rel);
}

void deviceThread(void* arg) {
    auto* d = static_cast<Device*>(arg);
    for (;;) {
        d->kernel->waitEvent(d->wake, INFINITE_WAIT);
        d->drain();
        if (!d->closed.load(std::memory_order_acquire)) continue;
        // Whatever the driver recorded before its close is delivered first.
        bool left = d->waitLeft();
        d->drain();
        d->deliver(d->closeHandle, d->closeMessage, d->closeP1, d->closeP2);
        if (left) d->release();  // else a driver callback may still touch it: kept
        g_running.fetch_sub(1, std::memory_order_release);  // after everything the thread does
        return;
    }
}

}  // namespace

uint32_t openWithDeviceThread(Kernel& k, WaveHandle* out, WaveCallback callback, uintptr_t instance,
                              uint32_t closeMessage, const RawWaveOpen& raw, const RawWaveClose& rawClose) {
    if (out == nullptr || callback == nullptr) return MMSYSERR_INVALPARAM;
    *out = nullptr;
    auto* d = new (std::nothrow) Device;
    if (d == nullptr) return MMSYSERR_NOMEM;
    d->kernel = &k;
    d->callback = callback;
    d->instance = instance;
    d->closeMessage = closeMessage;
    d->wake = k.createEvent(nullptr, false, false);
    if (d->wake == nullptr) {
        delete d;
        return MMSYSERR_NOMEM;
    }
    WaveHandle h = nullptr;
    uint32_t r = raw(&h, &ringCallback, reinterpret_cast<uintptr_t>(d));
    if (r != MMSYSERR_NOERROR) {
        if (d->waitLeft()) d->release();
        return r;
    }
    // Started only now: the open notification waits in the ring meanwhile.
    g_running.fetch_add(1, std::memory_order_relaxed);
    ThreadHandle t = k.createThread(&deviceThread, d);
    if (t == nullptr) {
        g_running.fetch_sub(1, std::memory_order_relaxed);
        rawClose(h);  // its notifications stay in the ring, delivered to nobody
        if (d->waitLeft()) d->release();
        return MMSYSERR_NOMEM;
    }
    k.closeThread(t);  // the thread ends by itself after the close message
    *out = h;
    return MMSYSERR_NOERROR;
}

int deviceThreadsRunning() { return g_running.load(std::memory_order_acquire); }

uint64_t deviceThreadOverflows() { return g_overflows.load(std::memory_order_relaxed); }

}  // namespace sonorix::platform
