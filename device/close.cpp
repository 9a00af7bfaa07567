#include "device/close.h"

#include "platform/backend.h"
#include "support/priority.h"
#include "support/settings.h"

namespace sonorix::device {

using namespace platform;

struct CloseHandoff {
    enum : int { None, ResetDone, CloseRefused };
    std::atomic<int> state{None};
    std::atomic<bool> closed{false};
};

namespace {

// Each worker gets copies of what it needs: a worker abandoned after its
// time-out never reaches into the recorder or player, which may be gone.
struct ResetJob {
    WaveStream* wave;
    Kernel* kernel;
    WaveHandle h;
    std::shared_ptr<CloseHandoff> handoff;
};
struct UnprepareJob {
    WaveStream* wave;
    Kernel* kernel;
    WaveHandle h;
    RingBlocks ring;
    // Set once close has given up waiting, when the limits ask for it.
    std::shared_ptr<std::atomic<bool>> stop;
};
struct CloseJob {
    WaveStream* wave;
    WaveHandle h;
    std::shared_ptr<CloseHandoff> handoff;
};

void resetWorker(void* arg) {
    std::unique_ptr<ResetJob> job(static_cast<ResetJob*>(arg));
    try {
        if (!job->h) return;
        job->wave->reset(job->h);
        if (job->handoff && job->handoff->state.exchange(CloseHandoff::ResetDone) == CloseHandoff::CloseRefused)
            job->wave->close(job->h);
        job->kernel->sleep(1);
        job->kernel->sleep(0);
        job->kernel->sleep(1);
    } catch (...) {
    }
}

void unprepareWorker(void* arg) {
    std::unique_ptr<UnprepareJob> job(static_cast<UnprepareJob*>(arg));
    try {
        if (!job->ring.hold) return;
        auto stopped = [&] { return job->stop && job->stop->load(); };
        for (int32_t i = 0; i < job->ring.count && !stopped(); ++i) {
            WaveHeader* hdr = &job->ring.blocks[i].header;
            if (!(headerFlags(*hdr) & WHDR_DONE)) continue;
            for (int tries = 0; tries < 14 && !stopped(); ++tries) {
                if (job->wave->unprepareHeader(job->h, hdr) != WAVERR_STILLPLAYING) break;
                if (stopped()) break;
                job->wave->reset(job->h);
                if (i <= 2) job->kernel->sleep(0);
                job->kernel->sleep(1);
                if (i == 0) job->kernel->sleep(20);
            }
        }
    } catch (...) {
    }
}

void closeWorker(void* arg) {
    std::unique_ptr<CloseJob> job(static_cast<CloseJob*>(arg));
    try {
        auto done = [&] {
            if (job->handoff) job->handoff->closed.store(true, std::memory_order_release);
        };
        if (!job->h) return done();
        if (job->wave->close(job->h) != WAVERR_STILLPLAYING) return done();
        // Refused: the reset worker closes once its reset returns; if it has
        // returned already, the blocks are on their way back: once more.
        if (job->handoff && job->handoff->state.exchange(CloseHandoff::CloseRefused) == CloseHandoff::ResetDone &&
            job->wave->close(job->h) != WAVERR_STILLPLAYING)
            done();
    } catch (...) {
    }
}

// Starts a worker and waits for it at most limitMs. A worker that cannot be
// started is skipped (its job freed); one that overruns is left to finish
// by itself. False when it could not be started.
template <class Job>
bool runWorker(Kernel& k, ThreadJob fn, std::unique_ptr<Job> job, uint32_t limitMs) {
    ThreadHandle t = k.createThread(fn, job.get());
    if (t == nullptr) return false;  // job freed here
    job.release();                   // the worker owns it now
    k.waitThread(t, limitMs);
    k.closeThread(t);
    return true;
}

constinit std::atomic<ActivityQuery> g_activityQuery{nullptr};

}  // namespace

DeviceClose::DeviceClose(WaveStream& wave, Kernel& kernel, WaveHandle h, const CloseLimits& limits) noexcept
    : wave_(wave), kernel_(kernel), h_(h), limits_(limits) {
    step([&] { handoff_ = std::make_shared<CloseHandoff>(); });
}

void DeviceClose::reset() noexcept {
    step([&] {
        runWorker(kernel_, resetWorker, std::make_unique<ResetJob>(ResetJob{&wave_, &kernel_, h_, handoff_}),
                  limits_.resetMs);
    });
}

void DeviceClose::unprepare(RingBlocks blocks) noexcept {
    step([&] {
        std::shared_ptr<std::atomic<bool>> stop;
        if (limits_.stopLateUnprepare) stop = std::make_shared<std::atomic<bool>>(false);
        auto job = std::make_unique<UnprepareJob>(UnprepareJob{&wave_, &kernel_, h_, std::move(blocks), stop});
        // From here on a worker still running makes no further driver call.
        if (runWorker(kernel_, unprepareWorker, std::move(job), limits_.unprepareMs) && stop) stop->store(true);
    });
}

void DeviceClose::close() noexcept {
    step([&] {
        runWorker(kernel_, closeWorker, std::make_unique<CloseJob>(CloseJob{&wave_, h_, handoff_}),
                  limits_.closeMs);
    });
}

bool DeviceClose::closed() const noexcept {
    return handoff_ && handoff_->closed.load(std::memory_order_acquire);
}

void closeSequence(DeviceClose& c, RingBlocks blocks, bool lowerPriority, CloseSteps& steps) noexcept {
    Kernel& k = kernel();
    step([&] { steps.beforeReset(); });
    c.reset();
    step([&] { steps.afterReset(); });
    if (lowerPriority) lowerPriorityIfIdle();
    c.unprepare(std::move(blocks));
    step([&] { steps.afterUnprepare(); });
    c.close();
    step([&] {
        k.sleep(0);
        k.sleep(1);
    });
    step([&] { steps.afterClose(c.closed()); });
}

void lowerPriorityIfIdle() noexcept {
    step([] {
        // The caller no longer counts as active.
        if (g_settings.priorityClass.load() == HIGH_PRIORITY_CLASS && !anyDeviceActive())
            setProcessPriority(NORMAL_PRIORITY_CLASS);
    });
}

void setActivityQuery(ActivityQuery q) noexcept { g_activityQuery.store(q, std::memory_order_release); }

bool anyDeviceActive() {
    ActivityQuery q = g_activityQuery.load(std::memory_order_acquire);
    return q != nullptr && q();
}

}  // namespace sonorix::device
