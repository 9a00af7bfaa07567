// The capture ring: block reset, the search for a finished or free block and
// the hand-back of a block to the driver.
#include <algorithm>

#include "capture/rec_core.h"
#include "platform/backend.h"
#include "support/log.h"

namespace sonorix::capture {

using namespace platform;

namespace {

// The driver sets a held block's flags from its own thread.
uint32_t loadFlags(const WaveHeader& hdr) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(hdr.dwFlags)).load(std::memory_order_acquire);
}

int32_t ringSize(int32_t n) { return std::clamp(n, 0, kRingBlocks); }

}  // namespace

void RecorderCore::resetBlocks() {
    for (int32_t i = 0; i < kRingBlocks; ++i) {
        try {
            blocks[i].reset();
        } catch (...) {
            logLine("WARNING,catch on buff Clean");
        }
    }
}

int32_t RecorderCore::findBlock(int32_t start, BlockMode mode) {
    int32_t n = ringSize(blockCount.load(std::memory_order_relaxed));
    int32_t i = (start >= 0 && start < n) ? start : 0;
    WaveIn& wave = platform::waveIn();
    WaveHandle h = waveIn.load();
    for (int32_t probe = 0; probe <= n; ++probe) {
        WaveHeader& hdr = blocks[i].header;
        if (mode == BlockMode::Finished) {
            uint32_t f = loadFlags(hdr);
            if (f == 0 || (f & WHDR_DONE)) return i;
        } else if (wave.unprepareHeader(h, &hdr) != WAVERR_STILLPLAYING) {
            return i;
        }
        if (++i >= n) i = 0;
    }
    return start;
}

bool RecorderCore::requeueBlock(int32_t index, bool reopenOnFailure) {
    try {
        if (state.load() < Opening) return false;
        int32_t n = ringSize(blockCount.load(std::memory_order_relaxed));
        int32_t i = (index >= 0 && index < n) ? index : 0;
        int32_t j = findBlock(i, BlockMode::Free);
        if (j < 0 || j >= kRingBlocks) return false;
        WaveBlock& b = blocks[j];
        b.reset();
        b.header.dwBufferLength = uint32_t(bufferSize.load(std::memory_order_relaxed));
        WaveIn& wave = platform::waveIn();
        WaveHandle h = waveIn.load();
        if (wave.prepareHeader(h, &b.header) != MMSYSERR_NOERROR ||
            wave.addBuffer(h, &b.header) != MMSYSERR_NOERROR) {
            if (reopenOnFailure) reopen();
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Open hands out block i itself (not the next free one).
bool RecorderCore::queueBlock(int32_t i) {
    try {
        if (state.load() < Opening) return false;
        WaveBlock& b = blocks[i];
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

}  // namespace sonorix::capture
