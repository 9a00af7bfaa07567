// Recorder close through three bounded workers, reopen and the release of a
// device that an open could not finish with.
#include <algorithm>
#include <chrono>
#include <memory>

#include "capture/in_call.h"
#include "capture/rec_core.h"
#include "native/settings.h"
#include "platform/backend.h"
#include "support/desktop.h"

namespace sonorix::capture {

using namespace platform;

// A close the driver refuses because it still holds blocks (its reset
// overran its limit and is still under way) is made by the reset worker
// once that reset has returned, rather than leave the device open for good.
// The handle stays valid until a close succeeds.
struct CloseHandoff {
    enum : int { None, ResetDone, CloseRefused };
    std::atomic<int> state{None};
    // Set by the close worker once the device is closed (or there is none):
    // the driver then holds none of the ring's blocks.
    std::atomic<bool> closed{false};
};

namespace {

// What a worker works on; it holds its own reference to the core, so a
// worker abandoned after its time-out never touches freed memory.
struct WorkerJob {
    std::shared_ptr<RecorderCore> core;
    WaveHandle h;
    std::shared_ptr<CloseHandoff> handoff;  // shared by one close's reset and close workers
    RingHold ring;                          // the blocks it works on, if any
};

template <class F>
void step(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace

void RecorderCore::resetWorker(void* p) {
    std::unique_ptr<WorkerJob> job(static_cast<WorkerJob*>(p));
    try {
        if (!job->h) return;
        Kernel& k = platform::kernel();
        platform::waveIn().reset(job->h);
        if (job->handoff && job->handoff->state.exchange(CloseHandoff::ResetDone) == CloseHandoff::CloseRefused)
            platform::waveIn().close(job->h);
        k.sleep(1);
        k.sleep(0);
        k.sleep(1);
    } catch (...) {
    }
}

void RecorderCore::unprepareWorker(void* p) {
    std::unique_ptr<WorkerJob> job(static_cast<WorkerJob*>(p));
    try {
        RecorderCore& c = *job->core;
        if (!job->ring.get()) return;
        CaptureRing& ring = *job->ring;
        Kernel& k = platform::kernel();
        WaveIn& wave = platform::waveIn();
        int32_t n = std::clamp(c.blockCount.load(), 0, kRingBlocks);
        for (int32_t i = 0; i < n; ++i) {
            WaveHeader* hdr = &ring.blocks[i].header;
            if (!(headerFlags(*hdr) & WHDR_DONE)) continue;
            for (int tries = 0; tries < 14; ++tries) {
                if (wave.unprepareHeader(job->h, hdr) != WAVERR_STILLPLAYING) break;
                wave.reset(job->h);
                if (i <= 2) k.sleep(0);
                k.sleep(1);
                if (i == 0) k.sleep(20);
            }
        }
    } catch (...) {
    }
}

void RecorderCore::closeWorker(void* p) {
    std::unique_ptr<WorkerJob> job(static_cast<WorkerJob*>(p));
    try {
        auto done = [&] {
            if (job->handoff) job->handoff->closed.store(true, std::memory_order_release);
        };
        if (!job->h) return done();
        if (platform::waveIn().close(job->h) != WAVERR_STILLPLAYING) return done();
        // Refused: the reset worker closes once its reset returns; if it has
        // returned already, the blocks are on their way back: once more.
        if (job->handoff && job->handoff->state.exchange(CloseHandoff::CloseRefused) == CloseHandoff::ResetDone &&
            platform::waveIn().close(job->h) != WAVERR_STILLPLAYING)
            done();
    } catch (...) {
    }
}

void RecorderCore::runWorker(ThreadJob job, WaveHandle h, uint32_t limitMs, std::shared_ptr<CloseHandoff> handoff,
                             std::shared_ptr<CaptureRing> ring) {
    Kernel& k = platform::kernel();
    auto* arg = new WorkerJob{shared_from_this(), h, std::move(handoff), RingHold(std::move(ring))};
    ThreadHandle t = k.createThread(job, arg);
    if (!t) {  // no thread: the step is skipped
        delete arg;
        return;
    }
    k.waitThread(t, limitMs);
    k.closeThread(t);  // a worker still running finishes by itself
}

void RecorderCore::wakeReaders() {
    std::shared_ptr<EventOwner> ev;
    {
        std::lock_guard<std::mutex> g(storeLock);
        storeLen.store(0);
        ev = eventOwner;
    }
    if (ev) platform::kernel().setEvent(ev->handle);
}

void RecorderCore::waitRingQuiet() {
    // A callback on the ring finishes in microseconds; the bound only keeps a
    // callback stuck in a driver call from holding the close up for long.
    Kernel& k = platform::kernel();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRingQuietWait);
    while (ringUsers.load() > 0 && std::chrono::steady_clock::now() < until) k.sleep(1);
}

bool Lifecycle::lockFor(uint32_t ms) {
    std::unique_lock<std::mutex> lk(m_);
    if (!cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return !held_; })) return false;
    held_ = true;
    return true;
}

bool Lifecycle::tryLock() {
    std::lock_guard<std::mutex> g(m_);
    if (held_) return false;
    held_ = true;
    return true;
}

void Lifecycle::unlock() {
    {
        std::lock_guard<std::mutex> g(m_);
        held_ = false;
    }
    cv_.notify_one();
}

void RecorderCore::unlockLifecycle() {
    for (;;) {
        lifecycle.unlock();
        if (!closeRequested.load()) return;
        if (!lifecycle.tryLock()) return;  // its new holder sees the request
        closeRequested.store(false);
        shutdownLocked(true);
    }
}

void RecorderCore::close() {
    // Created or Ready: nothing to stop, no thread started. Closing: the
    // thread closing (or reopening) it sees the request.
    if (state.load() < Closing && !closeRequested.load()) return;
    closeRequested.store(true);
    if (!lifecycle.tryLock()) return;  // the thread opening or closing runs it when done
    closeRequested.store(false);
    shutdownLocked(true);
    unlockLifecycle();
}

bool RecorderCore::shutdownLocked(bool lowerPriority) {
    int32_t s = state.load();
    do {
        if (s < Opening) return false;
    } while (!state.compare_exchange_weak(s, Closing));
    closeSequence(lowerPriority);
    return true;
}

void RecorderCore::closeSequence(bool lowerPriority) {
    // From here on no notification is taken until the next open, and the
    // ring is ours once a callback still on it has left.
    currentLink.store(nullptr);
    leaveRingIfMine();
    waitRingQuiet();

    Kernel& k = platform::kernel();
    std::shared_ptr<CaptureRing> ring = ring_;  // the ring of the device being closed
    std::shared_ptr<CloseHandoff> handoff;
    step([&] { handoff = std::make_shared<CloseHandoff>(); });
    step([&] { wakeReaders(); });
    step([&] { runWorker(&resetWorker, waveIn.load(), kResetWait, handoff); });
    step([&] { wakeReaders(); });
    if (lowerPriority) {
        step([&] {
            // This recorder is Closing and no longer counts as active.
            if (g_settings.priorityClass.load() == HIGH_PRIORITY_CLASS && !isInCall())
                setProcessPriority(NORMAL_PRIORITY_CLASS);
        });
    }
    step([&] { runWorker(&unprepareWorker, waveIn.load(), kUnprepareWait, nullptr, ring); });
    step([&] { wakeReaders(); });
    step([&] {
        k.sleep(0);
        k.sleep(1);
        if (std::shared_ptr<EventOwner> ev = takeEvent()) k.resetEvent(ev->handle);
        k.sleep(1);
        k.sleep(0);
        k.sleep(1);
        dropEvent();
        k.sleep(1);
        // storeLock is not deleted: it lives as long as the core, so a reader
        // between its state check and the lock never finds it gone.
        k.sleep(0);
        k.sleep(1);
        k.sleep(0);
        k.sleep(1);
    });
    step([&] { runWorker(&closeWorker, waveIn.load(), kCloseWait, handoff); });
    step([&] {
        k.sleep(0);
        k.sleep(1);
    });
    // A device that did not close in time may still hold (and write) the
    // blocks: they stay as they are, and the next open lends a fresh ring.
    step([&] {
        if (handoff && handoff->closed.load(std::memory_order_acquire)) ring->resetBlocks();
    });
    int32_t closing = Closing;
    state.compare_exchange_strong(closing, Ready);  // unless an open began meanwhile
}

void RecorderCore::giveUpOpen(WaveHandle h, DriverLink* link) {
    int32_t s = Opening;
    if (state.compare_exchange_strong(s, Closing)) {
        closeSequence(false);  // the device, its blocks and the event; Ready
        return;
    }
    // A close took the recorder over while we opened (a destruction during a
    // reopen): it may have run before this device was ours, so close it too.
    currentLink.compare_exchange_strong(link, nullptr);
    releaseDevice(h);
}

void RecorderCore::releaseDevice(WaveHandle h) {
    std::shared_ptr<CloseHandoff> handoff;
    step([&] { handoff = std::make_shared<CloseHandoff>(); });
    step([&] { runWorker(&resetWorker, h, kResetWait, handoff); });
    step([&] { runWorker(&unprepareWorker, h, kUnprepareWait, nullptr, ring_); });
    step([&] { runWorker(&closeWorker, h, kCloseWait, handoff); });
}

int32_t RecorderCore::reopen() {
    try {
        leaveRingIfMine();
        // On the driver's thread: never wait for another thread's open or
        // close; it decides what becomes of the device.
        if (!lifecycle.tryLock()) return 0;
        int32_t r = 0;
        try {
            if (shutdownLocked(true)) r = openLocked(false);
        } catch (...) {
        }
        unlockLifecycle();
        return r;
    } catch (...) {
        return 0;
    }
}

}  // namespace sonorix::capture
