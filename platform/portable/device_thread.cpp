#include "platform/portable/device_thread.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace sonorix::platform {

namespace {

std::atomic<int> g_running{0};
std::atomic<uint64_t> g_overflows{0};

// A device can have at most its blocks (90 for a player) plus open and
// close outstanding; the ring leaves room for several times that while the
// thread is busy in a long callback (a reopen).
constexpr uint32_t kCells = 1024;
static_assert((kCells & (kCells - 1)) == 0);

// How long a retiring record waits for a driver callback that got inside it
// before the record is handed out again. Microseconds in practice; past the
// bound the record is kept out of use for good.
constexpr int kLeaveWaitMs = 2000;

// The lifetime of a device record. A driver may enter the ring's callback at
// any moment from the open until that call returns, on any thread, and
// nothing says when a thread that already holds the instance gets inside:
// counting the callbacks inside can only begin once one is inside. So no
// record is ever freed. Records are recycled, and the instance names a
// record and its generation: a callback counts itself in, then compares the
// generation, and one of an earlier device leaves at once, touching nothing
// else. A record is retired by bumping its generation, then waiting for the
// count to fall to 0. Both sides use sequentially consistent operations
// (count, then generation; generation, then count), so either the retirer
// sees the callback's count or the callback sees the new generation: after
// the wait no callback of the old device is inside or can get inside.
constexpr unsigned kIndexBits = 16;
constexpr uintptr_t kIndexMask = (uintptr_t(1) << kIndexBits) - 1;
constexpr uint32_t kChunkRecords = 16;
constexpr uint32_t kChunks = uint32_t(1u << kIndexBits) / kChunkRecords;

struct Device {
    // The generation of the device that uses the record now; the part that
    // fits in an instance beside the index.
    std::atomic<uintptr_t> gen{0};
    // Driver callbacks between their count and their return.
    std::atomic<int> inside{0};
    uint32_t index = 0;

    // Set by the opener before the driver has the instance.
    Kernel* kernel = nullptr;
    WaveCallback callback = nullptr;
    uintptr_t instance = 0;
    uint32_t closeMessage = 0;
    EventHandle wake = nullptr;

    // Bounded multi-producer ring (sequence-numbered cells), one consumer.
    // It is empty (head == tail) when a record is recycled, and goes on from
    // there.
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

    uintptr_t ticket() const noexcept { return (gen.load() << kIndexBits) | index; }
    bool mine(uintptr_t ticket) const noexcept { return (gen.load() << kIndexBits) == (ticket & ~kIndexMask); }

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

    // Ends the device's use of the record: no callback of it gets inside
    // from here on, and once those inside have left, the record may serve
    // another device. True when they left within the bound.
    bool retire() noexcept {
        gen.fetch_add(1);
        for (int i = 0; i < kLeaveWaitMs && inside.load() != 0; ++i) kernel->sleep(1);
        return inside.load() == 0;
    }
};

// The records: made in chunks as needed, never freed; free ones are listed.
struct Records {
    std::atomic<Device*> chunks[kChunks] = {};
    std::mutex m;
    std::vector<uint32_t> free;  // under m
    uint32_t made = 0;           // under m

    Device* at(uintptr_t ticket) const noexcept {
        uint32_t i = uint32_t(ticket & kIndexMask);
        Device* chunk = chunks[i / kChunkRecords].load(std::memory_order_acquire);
        return chunk ? &chunk[i % kChunkRecords] : nullptr;
    }

    Device* take() noexcept {
        try {
            std::lock_guard<std::mutex> g(m);
            if (!free.empty()) {
                Device* d = at(free.back());
                free.pop_back();
                return d;
            }
            if (made == kChunks * kChunkRecords) return nullptr;
            uint32_t c = made / kChunkRecords;
            if (made % kChunkRecords == 0) {
                Device* chunk = new (std::nothrow) Device[kChunkRecords];
                if (chunk == nullptr) return nullptr;
                for (uint32_t k = 0; k < kChunkRecords; ++k) chunk[k].index = c * kChunkRecords + k;
                chunks[c].store(chunk, std::memory_order_release);
            }
            free.reserve(made + 1);  // give back never allocates
            return at(made++);
        } catch (...) {
            return nullptr;
        }
    }

    // After a retire that saw every callback leave.
    void give(Device* d) noexcept {
        if (d->wake) d->kernel->closeEvent(d->wake);
        d->wake = nullptr;
        d->closed.store(false, std::memory_order_relaxed);
        std::lock_guard<std::mutex> g(m);
        free.push_back(d->index);
    }
};

// Never destroyed: a device thread abandoned with its driver may still give
// a record back while the process exits.
Records& records() {
    static Records* r = new Records;
    return *r;
}

// Retires the record of a device the application never hears of; it serves
// again only when no callback is left inside (else it is kept out of use,
// its event with it). What its driver recorded is dropped.
void finish(Device* d) noexcept {
    if (!d->retire()) return;
    Device::Cell c;
    while (d->pop(c)) {
    }
    records().give(d);
}

// The driver's callback: record and signal, nothing else.
void ringCallback(WaveHandle h, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t p2) {
    Device* d = records().at(instance);
    if (d == nullptr) return;
    d->inside.fetch_add(1);
    if (d->mine(instance)) {
        if (msg == d->closeMessage) {
            d->closeHandle = h;
            d->closeP1 = p1;
            d->closeP2 = p2;
            d->closed.store(true, std::memory_order_release);
        } else if (!d->push(h, msg, p1, p2)) {
            g_overflows.fetch_add(1, std::memory_order_relaxed);
        }
        d->kernel->setEvent(d->wake);
    }
    d->inside.fetch_sub(1);
}

void deviceThread(void* arg) {
    auto* d = static_cast<Device*>(arg);
    for (;;) {
        d->kernel->waitEvent(d->wake, INFINITE_WAIT);
        d->drain();
        if (!d->closed.load(std::memory_order_acquire)) continue;
        // No callback of this device gets in any more; whatever the driver
        // recorded before its close is delivered first, the close last.
        bool left = d->retire();
        d->drain();
        d->deliver(d->closeHandle, d->closeMessage, d->closeP1, d->closeP2);
        if (left) records().give(d);
        g_running.fetch_sub(1, std::memory_order_release);  // after everything the thread does
        return;
    }
}

}  // namespace

uint32_t openWithDeviceThread(Kernel& k, WaveHandle* out, WaveCallback callback, uintptr_t instance,
                              uint32_t closeMessage, const RawWaveOpen& raw, const RawWaveClose& rawClose) {
    if (out == nullptr || callback == nullptr) return MMSYSERR_INVALPARAM;
    *out = nullptr;
    Device* d = records().take();
    if (d == nullptr) return MMSYSERR_NOMEM;
    d->kernel = &k;
    d->callback = callback;
    d->instance = instance;
    d->closeMessage = closeMessage;
    d->wake = k.createEvent(nullptr, false, false);
    if (d->wake == nullptr) {
        records().give(d);  // never handed to a driver
        return MMSYSERR_NOMEM;
    }
    WaveHandle h = nullptr;
    uint32_t r = raw(&h, &ringCallback, d->ticket());
    if (r != MMSYSERR_NOERROR) {
        finish(d);
        return r;
    }
    // Started only now: the open notification waits in the ring meanwhile.
    g_running.fetch_add(1, std::memory_order_relaxed);
    ThreadHandle t = k.createThread(&deviceThread, d);
    if (t == nullptr) {
        g_running.fetch_sub(1, std::memory_order_relaxed);
        rawClose(h);  // its notifications are delivered to nobody
        finish(d);
        return MMSYSERR_NOMEM;
    }
    k.closeThread(t);  // the thread ends by itself after the close message
    *out = h;
    return MMSYSERR_NOERROR;
}

int deviceThreadsRunning() { return g_running.load(std::memory_order_acquire); }

uint64_t deviceThreadOverflows() { return g_overflows.load(std::memory_order_relaxed); }

int deviceThreadRecords() {
    Records& r = records();
    std::lock_guard<std::mutex> g(r.m);
    return int(r.made);
}

}  // namespace sonorix::platform
