// The capture ring: block reset, the search for a finished or free block, the
// hand-back of a block to the driver and the choice of the ring for an open.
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

// Wipes the header of every block in the ring, not just the first blockCount, and leaves the audio
// bytes. The driver is not asked first, so none of the blocks may still be queued with it. Zero
// flags make findBlock take a block as finished.
void resetRing(CaptureRing& ring) {
    for (WaveBlock& b : ring.blocks) {
        try {
            b.reset();
        } catch (...) {
            logLine("WARNING,catch on buff Clean");
        }
    }
}

void RecorderCore::resetBlocks() { resetRing(ring()); }

int32_t RecorderCore::findBlock(int32_t start, BlockMode mode) { return findBlock(ring(), start, mode); }

bool RecorderCore::requeueBlock(int32_t index, bool reopenOnFailure) {
    return requeueBlock(ring(), index, reopenOnFailure);
}

int32_t RecorderCore::findBlock(CaptureRing& ring, int32_t start, BlockMode mode) {
    int32_t n = ringSize(blockCount.load(std::memory_order_relaxed));
    int32_t i = (start >= 0 && start < n) ? start : 0;
    WaveIn& wave = platform::waveIn();
    WaveHandle h = waveIn.load();
    // One probe more than there are blocks, so the first block gets a second look after the wrap.
    // With n = 8 and start = 6 the order is 6, 7, 0 to 5, then 6 again. With n = 0 block 0 is
    // still probed once.
    for (int32_t probe = 0; probe <= n; ++probe) {
        WaveHeader& hdr = ring.blocks[i].header;
        if (mode == BlockMode::Finished) {
            uint32_t f = headerFlags(hdr);
            // Flags of 0 belong to a header that was reset and not prepared since.
            if (f == 0 || (f & WHDR_DONE)) return i;
        } else if (wave.unprepareHeader(h, &hdr) != WAVERR_STILLPLAYING) {
            // The test has a side effect: a block returned here has been unprepared, so its header
            // may be wiped and used again.
            return i;
        }
        if (++i >= n) i = 0;
    }
    return start;
}

bool RecorderCore::requeueBlock(CaptureRing& ring, int32_t index, bool reopenOnFailure) {
    try {
        if (!isActive(state.load())) return false;
        int32_t n = ringSize(blockCount.load(std::memory_order_relaxed));
        int32_t i = (index >= 0 && index < n) ? index : 0;
        int32_t j = findBlock(ring, i, BlockMode::Free);
        if (j < 0 || j >= kRingBlocks) return false;
        WaveBlock& b = ring.blocks[j];
        b.reset();
        // Has to follow reset, which zeroes the length too, and precede prepareHeader, which reads
        // it.
        b.header.dwBufferLength = uint32_t(bufferSize.load(std::memory_order_relaxed));
        WaveIn& wave = platform::waveIn();
        WaveHandle h = waveIn.load();
        if (wave.prepareHeader(h, &b.header) != MMSYSERR_NOERROR ||
            wave.addBuffer(h, &b.header) != MMSYSERR_NOERROR) {
            // The answer stays false even after a reopen, so onData does not advance curBlock.
            if (reopenOnFailure) reopen();
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Open hands out block i itself (not the next free one).
bool RecorderCore::queueBlock(CaptureRing& ring, int32_t i) {
    try {
        if (!isActive(state.load())) return false;
        // The index is used unchecked, and no unprepare comes before the reset: the caller must
        // pass a valid block that the driver does not hold.
        WaveBlock& b = ring.blocks[i];
        b.reset();
        b.header.dwBufferLength = uint32_t(bufferSize.load(std::memory_order_relaxed));
        WaveIn& wave = platform::waveIn();
        WaveHandle h = waveIn.load();
        return wave.prepareHeader(h, &b.header) == MMSYSERR_NOERROR &&
               wave.addBuffer(h, &b.header) == MMSYSERR_NOERROR;
    } catch (...) {
        return false;
    }
}

CaptureRing& RecorderCore::ringForOpen(bool grace) {
    return rings_.forOpen(
        platform::kernel(), grace, [] { return std::make_shared<CaptureRing>(); }, [](CaptureRing&) {});
}

}  // namespace sonorix::capture
