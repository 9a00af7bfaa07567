// Close with its three bounded workers, reopen, destruction.
#include <atomic>
#include <chrono>
#include <memory>

#include "capture/in_call.h"
#include "native/settings.h"
#include "platform/backend.h"
#include "playback/AudioPlay.h"
#include "support/desktop.h"

namespace sonorix {

using namespace platform;

namespace {

constexpr uint32_t kResetLimitMs = 800;
constexpr uint32_t kUnprepareLimitMs = 2000;
constexpr uint32_t kCloseLimitMs = 800;
constexpr auto kLifecycleWait = std::chrono::milliseconds(8000);
// How long close lets a write in progress notice the Closing state.
constexpr int kWriterGraceMs = 100;

// A close the driver refuses because it still holds blocks (its reset
// overran its limit and is still under way) is made by the reset worker
// once that reset has returned, rather than leave the device open for good.
// The handle stays valid until a close succeeds.
struct CloseHandoff {
    enum : int { None, ResetDone, CloseRefused };
    std::atomic<int> state{None};
};

// Each worker gets copies of what it needs: a worker abandoned after its
// time-out never reaches into the player, which may be gone by then.
struct ResetJob {
    WaveOut* waveOut;
    Kernel* kernel;
    WaveHandle handle;
    std::shared_ptr<CloseHandoff> handoff;
};
struct UnprepareJob {
    WaveOut* waveOut;
    Kernel* kernel;
    WaveHandle handle;
    std::shared_ptr<PlayRing> ring;  // holders counts this job
    // Set once close has given up waiting: an overrunning worker then makes
    // no further driver call on a handle that is about to be closed (and
    // whose value the system may hand out again).
    std::shared_ptr<std::atomic<bool>> stop;
};
struct CloseJob {
    WaveOut* waveOut;
    WaveHandle handle;
    std::shared_ptr<CloseHandoff> handoff;
};

void resetWorker(void* arg) {
    std::unique_ptr<ResetJob> job(static_cast<ResetJob*>(arg));
    try {
        if (job->handle == nullptr) return;
        job->waveOut->reset(job->handle);
        if (job->handoff && job->handoff->state.exchange(CloseHandoff::ResetDone) == CloseHandoff::CloseRefused)
            job->waveOut->close(job->handle);
        job->kernel->sleep(1);
        job->kernel->sleep(0);
        job->kernel->sleep(1);
    } catch (...) {
    }
}

void unprepareWorker(void* arg) {
    std::unique_ptr<UnprepareJob> job(static_cast<UnprepareJob*>(arg));
    try {
        const std::atomic<bool>& stop = *job->stop;
        for (int i = 0; i < kPlayBlocks && !stop; ++i) {
            WaveHeader& hdr = job->ring->blocks[i].header;
            if (!(headerFlags(hdr) & WHDR_DONE)) continue;
            for (int t = 0; t < 14 && !stop; ++t) {
                if (job->waveOut->unprepareHeader(job->handle, &hdr) != WAVERR_STILLPLAYING) break;
                if (stop) break;
                job->waveOut->reset(job->handle);
                if (i <= 2) job->kernel->sleep(0);
                job->kernel->sleep(1);
                if (i == 0) job->kernel->sleep(20);
            }
        }
    } catch (...) {
    }
    job->ring->holders.fetch_sub(1, std::memory_order_acq_rel);
}

void closeWorker(void* arg) {
    std::unique_ptr<CloseJob> job(static_cast<CloseJob*>(arg));
    try {
        if (job->handle == nullptr) return;
        if (job->waveOut->close(job->handle) != WAVERR_STILLPLAYING) return;
        // Refused: the reset worker closes once its reset returns; if it has
        // returned already, the blocks are on their way back: once more.
        if (job->handoff && job->handoff->state.exchange(CloseHandoff::CloseRefused) == CloseHandoff::ResetDone)
            job->waveOut->close(job->handle);
    } catch (...) {
    }
}

// Starts a worker and waits for it at most limitMs; a worker that cannot be
// started is skipped (its job freed), one that overruns is left to finish.
template <class Job>
void runWorker(Kernel& k, ThreadJob fn, std::unique_ptr<Job> job, uint32_t limitMs) {
    ThreadHandle t = k.createThread(fn, job.get());
    if (t == nullptr) return;  // job freed here
    job.release();             // the worker owns it now
    k.waitThread(t, limitMs);
    k.closeThread(t);
}

}  // namespace

AudioPlay::~AudioPlay() {
    try {
        close();
    } catch (...) {
    }
}

void AudioPlay::close() {
    // Created or Ready: nothing to stop. Closing: the closing thread sees
    // the request.
    if (core_->state.load() < Opening && !closeRequested_.load()) return;
    try {
        closeRequested_.store(true);
        // Held by an open, a reopen or another close: its holder runs this
        // close as soon as it is done.
        if (!lifecycle_.tryLock()) return;
        closeRequested_.store(false);
        try {
            closeLocked();
        } catch (...) {
        }
        unlockLifecycle();
    } catch (...) {
    }
}

void AudioPlay::unlockLifecycle() {
    for (;;) {
        lifecycle_.unlock();
        if (!closeRequested_.load()) return;
        if (!lifecycle_.tryLock()) return;  // its new holder sees the request
        closeRequested_.store(false);
        try {
            closeLocked();
        } catch (...) {
        }
    }
}

void AudioPlay::closeLocked() {
    PlayCore& core = *core_;
    Kernel& k = kernel();
    WaveOut& wo = waveOut();
    if (core.state.load() < Opening) return;
    core.state.store(Closing);  // sequentially consistent, see write()
    // A write in progress returns -121 at its next check; let it get there
    // before the workers touch the ring.
    for (int i = 0; i < kWriterGraceMs && writers_.load() != 0; ++i) k.sleep(1);
    WaveHandle h = waveOut_.load();
    std::shared_ptr<CloseHandoff> handoff;
    try {
        handoff = std::make_shared<CloseHandoff>();
    } catch (...) {
    }

    try {
        runWorker(k, resetWorker, std::make_unique<ResetJob>(ResetJob{&wo, &k, h, handoff}), kResetLimitMs);
    } catch (...) {
    }
    try {
        if (g_settings.priorityClass.load() == HIGH_PRIORITY_CLASS && !isInCall())
            setProcessPriority(NORMAL_PRIORITY_CLASS);
    } catch (...) {
    }
    try {
        std::shared_ptr<PlayRing> ring = current_;
        auto stop = std::make_shared<std::atomic<bool>>(false);
        auto job = std::unique_ptr<UnprepareJob>(new UnprepareJob{&wo, &k, h, ring, stop});
        // Counted once the job exists: a job that could not be made holds
        // nothing, and the ring stays free for the next open.
        ring->holders.fetch_add(1, std::memory_order_acq_rel);
        ThreadHandle t = k.createThread(unprepareWorker, job.get());
        if (t == nullptr) {
            ring->holders.fetch_sub(1, std::memory_order_acq_rel);
        } else {
            job.release();
            k.waitThread(t, kUnprepareLimitMs);
            k.closeThread(t);
            stop->store(true);
        }
    } catch (...) {
    }
    try {
        rate_.backlogScore.store(0);
        core.queued.store(0);
    } catch (...) {
    }
    try {
        k.sleep(0);
        k.sleep(1);
    } catch (...) {
    }
    try {
        runWorker(k, closeWorker, std::make_unique<CloseJob>(CloseJob{&wo, h, handoff}), kCloseLimitMs);
    } catch (...) {
    }
    try {
        k.sleep(0);
        k.sleep(1);
    } catch (...) {
    }
    core.state.store(Ready);
}

int32_t AudioPlay::reopen() {
    try {
        LifecycleGuard lk(*this, kLifecycleWait);
        if (!lk.owned) return 0;
        closeLocked();
        return openLocked();
    } catch (...) {
        return 0;
    }
}

bool AudioPlay::reopenIfPlaying() {
    try {
        LifecycleGuard lk(*this, kLifecycleWait);
        if (!lk.owned) return false;
        if (core_->state.load() != Playing) return false;
        closeLocked();
        openLocked();
    } catch (...) {
    }
    return true;
}

}  // namespace sonorix
