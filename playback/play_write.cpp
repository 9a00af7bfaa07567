// The write path, the rate control's hook into it, and the driver callback.
#include <cstring>

#include "support/settings.h"
#include "platform/backend.h"
#include "playback/AudioPlay.h"
#include "support/priority.h"
#include "support/codes.h"

namespace sonorix {

using namespace platform;

// ---- driver callback --------------------------------------------------------

void AudioPlay::playbackCallback(WaveHandle, uint32_t msg, uintptr_t instance, uintptr_t, uintptr_t) {
    try {
        auto* ring = reinterpret_cast<PlayRing*>(instance);
        if (ring == nullptr) return;
        // A strong reference for the whole callback; none left: the ring is
        // going away and nothing is counted on it.
        const std::shared_ptr<PlayRing> held = ring->weak_from_this().lock();
        if (!held) return;
        PlayCore& core = *ring->core;
        switch (msg) {
            case WOM_OPEN:
                if (!core.openBoosted.exchange(true)) kernel().raiseThreadAboveNormal();
                break;
            case WOM_DONE:
                // Counted only while this ring's device is the one playing.
                if (!ring->live.load(std::memory_order_acquire) ||
                    !isRunning(core.state.load(std::memory_order_acquire)))
                    break;
                core.countDone();
                if (!core.doneBoosted.exchange(true)) kernel().raiseThreadAboveNormal();
                break;
            case WOM_CLOSE: {
                // The device's last notification: it lets go of the ring,
                // which may free it once this scope ends.
                std::shared_ptr<PlayRing> last = std::move(ring->deviceRef);
                ring->holders.fetch_sub(1, std::memory_order_acq_rel);
                break;
            }
            default:
                break;
        }
    } catch (...) {
    }
}

// ---- write -------------------------------------------------------------------

int32_t AudioPlay::write(const void* data, int32_t length) {
    if (data == nullptr || length < 1 || length > kMaxPlayBytes) return codes::playWrite::kBadBlock;
    // Announced before the state is read: a close that sets Closing either
    // is seen here or sees this write and waits for it (both sequentially
    // consistent).
    writers_.fetch_add(1);
    bool reopenNeeded = false;
    int32_t code;
    if (!playing()) {
        code = codes::playWrite::kNotPlaying;
    } else if (core_->queued.load() > 87) {
        code = codes::playWrite::kQueueFull;
    } else {
        try {
            code = writeSteps(data, length, reopenNeeded);
        } catch (...) {
            code = codes::playWrite::kInternal;
            reopenNeeded = false;
        }
    }
    writers_.fetch_sub(1, std::memory_order_release);
    // The device failed: reopen it, unless a close has begun meanwhile.
    if (reopenNeeded && !reopenIfPlaying()) return codes::playWrite::kClosedDuringWrite;
    return code;
}

int32_t AudioPlay::writeSteps(const void* data, int32_t length, bool& reopenNeeded) {
    int32_t i = claimBlock(true);
    if (!playing()) return codes::playWrite::kClosedDuringWrite;
    if (i == -1) {
        kernel().sleep(1);
        if (!playing()) return codes::playWrite::kClosedDuringWrite;
        i = claimBlock(false);
        if (!playing()) return codes::playWrite::kClosedDuringWrite;
        if (i == -1) {
            i = claimBlock(false);
            if (i == -1) {
                if (!playing()) return codes::playWrite::kClosedDuringWrite;
                reopenNeeded = true;
                return codes::playWrite::kNoFreeBlock;
            }
        }
    }
    PlayRing& ring = rings_.current();
    WaveBlock& block = ring.blocks[i];
    block.reset();

    if (!writeBoosted_) {
        writeBoosted_ = true;
        setProcessPriority(HIGH_PRIORITY_CLASS);
        kernel().raiseThreadAboveNormal();
    }

    adjustRate();

    std::memcpy(block.data, data, size_t(length));
    block.header.dwBufferLength = uint32_t(length);

    WaveOut& wo = waveOut();
    WaveHandle h = waveOut_.load(std::memory_order_acquire);
    if (wo.prepareHeader(h, &block.header) != MMSYSERR_NOERROR) {
        if (!playing()) return codes::playWrite::kClosedDuringWrite;
        reopenNeeded = true;
        return codes::playWrite::kPrepareFailed;
    }
    if (!playing()) return codes::playWrite::kClosedDuringWrite;
    // Counted before the driver may report it done, so that a WOM_DONE that
    // beats the count cannot leave the queue one too high for good.
    core_->queued.fetch_add(1, std::memory_order_acq_rel);
    if (wo.write(h, &block.header) != MMSYSERR_NOERROR) {
        core_->countDone();
        if (!playing()) return codes::playWrite::kClosedDuringWrite;
        reopenNeeded = true;
        return codes::playWrite::kWriteFailed;
    }
    ++nextBlock_;
    return codes::playWrite::kOk;
}

int32_t AudioPlay::claimBlock(bool checkFlags) {
    if (nextBlock_ < 0 || nextBlock_ >= kPlayBlocks) nextBlock_ = 0;
    PlayRing& ring = rings_.current();
    WaveHeader& hdr = ring.blocks[nextBlock_].header;
    if (checkFlags) {
        uint32_t f = headerFlags(hdr);
        if (f != 0 && !(f & WHDR_DONE)) return -1;
    }
    if (waveOut().unprepareHeader(waveOut_.load(std::memory_order_acquire), &hdr) != MMSYSERR_NOERROR) return -1;
    return nextBlock_;
}

uint32_t AudioPlay::setDeviceRate(void* self, uint32_t rate) {
    auto* p = static_cast<AudioPlay*>(self);
    return waveOut().setPlaybackRate(p->waveOut_.load(std::memory_order_acquire), rate);
}

void AudioPlay::adjustRate() {
    sonorix::adjustRate(rate_, core_->queued.load(std::memory_order_acquire), g_settings.jitterSize.load(),
                        g_settings.speedUp.load(), &AudioPlay::setDeviceRate, this);
}

}  // namespace sonorix
