// The write path, the rate control's hook into it, and the done notifications.
#include <cstring>

#include "support/settings.h"
#include "platform/backend.h"
#include "playback/player_core.h"
#include "support/codes.h"

namespace sonorix::playback {

using namespace platform;

// ---- driver notifications ----------------------------------------------------

void PlayerCore::countDone() noexcept {
    int32_t v = queued_.load(std::memory_order_relaxed);
    while (v > 0 && !queued_.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel)) {
    }
}

void PlayerCore::notify(uint32_t msg, const device::Link& l, uintptr_t) {
    if (msg != WOM_DONE) return;
    // Counted only while this device is the one playing: late notifications
    // of a device closed before are not.
    if (!isCurrent(l) || !playing()) return;
    countDone();
    boostDataNotice();
}

// ---- write -------------------------------------------------------------------

int32_t PlayerCore::write(const void* data, int32_t length) {
    if (data == nullptr || length < 1 || length > kMaxPlayBytes) return codes::playWrite::kBadBlock;
    bool reopenNeeded = false;
    int32_t code;
    device::RingUse use(*this);  // before the state is read
    if (!playing()) {
        code = codes::playWrite::kNotPlaying;
    } else if (queued_.load() > 87) {
        code = codes::playWrite::kQueueFull;
    } else {
        try {
            code = writeSteps(data, length, reopenNeeded);
        } catch (...) {
            code = codes::playWrite::kInternal;
            reopenNeeded = false;
        }
    }
    use.leave();
    // The device failed: reopen it, unless a close has begun meanwhile.
    int32_t reopened = 0;
    if (reopenNeeded && !Stream::reopen(true, true, reopened)) return codes::playWrite::kClosedDuringWrite;
    return code;
}

int32_t PlayerCore::writeSteps(const void* data, int32_t length, bool& reopenNeeded) {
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
    WaveBlock& block = currentRing().blocks[i];
    block.reset();

    boostCaller();

    adjustRate();

    std::memcpy(block.data, data, size_t(length));
    block.header.dwBufferLength = uint32_t(length);

    WaveOut& wo = waveOut();
    WaveHandle h = handle();
    if (wo.prepareHeader(h, &block.header) != MMSYSERR_NOERROR) {
        if (!playing()) return codes::playWrite::kClosedDuringWrite;
        reopenNeeded = true;
        return codes::playWrite::kPrepareFailed;
    }
    if (!playing()) return codes::playWrite::kClosedDuringWrite;
    // Counted before the driver may report it done, so that a WOM_DONE that
    // beats the count cannot leave the queue one too high for good.
    queued_.fetch_add(1, std::memory_order_acq_rel);
    if (wo.write(h, &block.header) != MMSYSERR_NOERROR) {
        countDone();
        if (!playing()) return codes::playWrite::kClosedDuringWrite;
        reopenNeeded = true;
        return codes::playWrite::kWriteFailed;
    }
    nextBlock_.fetch_add(1, std::memory_order_relaxed);
    return codes::playWrite::kOk;
}

int32_t PlayerCore::claimBlock(bool checkFlags) {
    int32_t n = nextBlock_.load(std::memory_order_relaxed);
    if (n < 0 || n >= kPlayBlocks) nextBlock_.store(n = 0, std::memory_order_relaxed);
    WaveHeader& hdr = currentRing().blocks[n].header;
    if (checkFlags) {
        uint32_t f = headerFlags(hdr);
        if (f != 0 && !(f & WHDR_DONE)) return -1;
    }
    if (waveOut().unprepareHeader(handle(), &hdr) != MMSYSERR_NOERROR) return -1;
    return n;
}

uint32_t PlayerCore::setDeviceRate(void* self, uint32_t rate) {
    auto* p = static_cast<PlayerCore*>(self);
    return waveOut().setPlaybackRate(p->handle(), rate);
}

void PlayerCore::adjustRate() {
    playback::adjustRate(rate_, queued_.load(std::memory_order_acquire), g_settings.jitterSize.load(),
                         g_settings.speedUp.load(), &PlayerCore::setDeviceRate, this);
}

}  // namespace sonorix::playback
