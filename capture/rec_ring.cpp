// The capture ring: block reset, the search for a finished or free block and
// the hand-back of a block to the driver.
#include <algorithm>

#include "capture/rec_core.h"
#include "platform/backend.h"
#include "support/log.h"

namespace sonorix::capture {

using namespace platform;

namespace {

// Keeps a block count inside the array: a negative count becomes 0 and one above kRingBlocks
// becomes kRingBlocks, so an index below the result is a valid block.
int32_t ringSize(int32_t n) { return std::clamp(n, 0, kRingBlocks); }

}  // namespace

void resetRing(device::Ring& ring) {
    for (int32_t i = 0; i < ring.count; ++i) {
        try {
            ring.blocks[i].reset();
        } catch (...) {
            logLine("WARNING,catch on buff Clean");
        }
    }
}

void RecorderCore::resetBlocks() { resetRing(currentRing()); }

int32_t RecorderCore::findBlock(int32_t start, BlockMode mode) { return findBlock(currentRing(), start, mode); }

bool RecorderCore::requeueBlock(int32_t index, bool reopenOnFailure) {
    return requeueBlock(currentRing(), index, reopenOnFailure, nullptr);
}

int32_t RecorderCore::findBlock(device::Ring& ring, int32_t start, BlockMode mode) {
    int32_t n = ringSize(blockCount_.load(std::memory_order_relaxed));
    int32_t i = (start >= 0 && start < n) ? start : 0;
    WaveIn& wave = platform::waveIn();
    WaveHandle h = handle();
    for (int32_t probe = 0; probe <= n; ++probe) {
        WaveHeader& hdr = ring.blocks[i].header;
        if (mode == BlockMode::Finished) {
            uint32_t f = headerFlags(hdr);
            if (f == 0 || (f & WHDR_DONE)) return i;
        } else if (wave.unprepareHeader(h, &hdr) != WAVERR_STILLPLAYING) {
            return i;
        }
        if (++i >= n) i = 0;
    }
    return start;
}

bool RecorderCore::requeueBlock(device::Ring& ring, int32_t index, bool reopenOnFailure, device::RingUse* use) {
    try {
        if (!isActive(state())) return false;
        int32_t n = ringSize(blockCount_.load(std::memory_order_relaxed));
        int32_t i = (index >= 0 && index < n) ? index : 0;
        int32_t j = findBlock(ring, i, BlockMode::Free);
        if (j < 0 || j >= kRingBlocks) return false;
        WaveBlock& b = ring.blocks[j];
        b.reset();
        b.header.dwBufferLength = uint32_t(bufferSize_.load(std::memory_order_relaxed));
        WaveIn& wave = platform::waveIn();
        WaveHandle h = handle();
        if (wave.prepareHeader(h, &b.header) != MMSYSERR_NOERROR ||
            wave.addBuffer(h, &b.header) != MMSYSERR_NOERROR) {
            if (reopenOnFailure) {
                // The close the reopen runs waits for the ring to be quiet.
                if (use) use->leave();
                reopen();
            }
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Open hands out block i itself (not the next free one).
bool RecorderCore::queueBlock(device::Ring& ring, int32_t i) {
    try {
        if (!isActive(state())) return false;
        WaveBlock& b = ring.blocks[i];
        b.reset();
        b.header.dwBufferLength = uint32_t(bufferSize_.load(std::memory_order_relaxed));
        WaveIn& wave = platform::waveIn();
        WaveHandle h = handle();
        return wave.prepareHeader(h, &b.header) == MMSYSERR_NOERROR &&
               wave.addBuffer(h, &b.header) == MMSYSERR_NOERROR;
    } catch (...) {
        return false;
    }
}

}  // namespace sonorix::capture
