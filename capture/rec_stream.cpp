// The driver callback that stores each filled block, and the blocking read.
#include <algorithm>
#include <cstring>

#include "capture/rec_core.h"
#include "platform/backend.h"
#include "support/codes.h"

namespace sonorix::capture {

using namespace platform;

namespace {

int32_t waitCode(uint32_t r, Kernel& k) {
    switch (r) {
    case WAIT_OBJECT_0: return codes::recRead::kWokenWithoutData;
    case WAIT_ABANDONED: return codes::recRead::kWaitAbandoned;
    case WAIT_TIMEOUT: return codes::recRead::kTimedOut;
    case WAIT_FAILED: {
        int32_t e = int32_t(k.lastError());
        return e > 0 ? -e : (e == 0 ? codes::recRead::kWaitFailedNoError : e);  // the system error, negated
    }
    default: return codes::recRead::kWaitUnexpected;
    }
}

}  // namespace

void RecorderCore::notify(uint32_t msg, const device::Link& l, uintptr_t) {
    if (msg == WIM_DATA) onData(l);
}

void RecorderCore::onData(const device::Link& l) {
    if (!isActive(state())) return;
    device::RingUse use(*this);
    // Checked again now that close can see us: a close that began meanwhile
    // owns the ring, and a device that is no longer ours is ignored.
    if (!isActive(state()) || !isCurrent(l)) return;

    boostDataNotice();

    // The ring of the device that sent the notification.
    device::Ring& ring = *l.ring.get();
    int32_t cur = findBlock(ring, curBlock_.load(std::memory_order_relaxed), BlockMode::Finished);
    curBlock_.store(cur, std::memory_order_relaxed);
    int32_t size = bufferSize_.load(std::memory_order_relaxed);
    if (cur < 0 || cur >= kRingBlocks || size < 1 || size > kWaveBlockBytes) return;

    std::shared_ptr<EventOwner> ev;
    const uint32_t now = platform::kernel().tickCount();
    {
        platform::MutexLock g(storeLock_);
        int32_t len = storeLen_.load(std::memory_order_relaxed);
        // Nobody read for about ten seconds: drop all unread audio at once.
        if (len + size > kStoreLimit || len < 0) len = 0;
        std::memcpy(store_ + len, ring.blocks[cur].data, size_t(size));
        storeLen_.store(len + size, std::memory_order_relaxed);
        if (len == 0) heldSinceTick_ = now;
        lastStoredTick_ = now;
        ev = eventOwner_;
    }
    if (!isActive(state())) return;
    if (ev) platform::kernel().setEvent(ev->handle);

    if (requeueBlock(ring, cur, true, &use) && isActive(state())) {
        int32_t next = cur + 1;
        curBlock_.store(next >= blockCount_.load(std::memory_order_relaxed) ? 0 : next, std::memory_order_relaxed);
    }
}

int32_t RecorderCore::read(char* dst, int32_t maxBytes, int32_t timeoutMs) {
    try {
        if (maxBytes < kReadMin) return codes::recRead::kTooSmall;
        int32_t want = std::min(maxBytes, kReadMax);
        if (!isRunning(state())) return codes::recRead::kNotCapturing;
        Kernel& k = platform::kernel();

        // A holder keeps the event open even if close removes it meanwhile.
        std::shared_ptr<EventOwner> ev = takeEvent();
        if (ev) {
            int32_t code = codes::recRead::kDataGone;
            bool gone = false;
            if (storeLen_.load() <= 0) {
                waitStartTick_.store(k.tickCount(), std::memory_order_relaxed);
                code = waitCode(k.waitEvent(ev->handle, uint32_t(timeoutMs)), k);
                if (storeLen_.load() <= 0) {
                    if (!dataReadyEvent_.load()) {
                        gone = true;  // close removed it
                    } else if (isRunning(state()) &&
                               uint32_t(k.tickCount() - waitStartTick_.load(std::memory_order_relaxed)) <=
                                   uint32_t(timeoutMs / 2)) {
                        // Woken early without data of ours (the event is
                        // shared by name): wait once more.
                        k.resetEvent(ev->handle);
                        k.waitEvent(ev->handle, uint32_t(timeoutMs));
                    }
                }
            }
            if (!gone && dataReadyEvent_.load() && isRunning(state())) k.resetEvent(ev->handle);
            if (!isRunning(state())) return codes::recRead::kClosedDuringWait;
            if (storeLen_.load() <= 0) return code;
            return copyOut(dst, want);
        }

        // No event: poll the store every 3 ms.
        int32_t looks = timeoutMs >= 3 ? timeoutMs / 3 : 1;
        for (int32_t i = 0; i < looks; ++i) {
            if (!isRunning(state())) return codes::recRead::kNotCapturing;
            if (storeLen_.load() > 0) break;
            k.sleep(3);
        }
        if (!isRunning(state())) return codes::recRead::kClosedDuringPoll;
        if (storeLen_.load() > 0) return copyOut(dst, want);
        return codes::recRead::kNoDataPolled;
    } catch (...) {
        return codes::recRead::kInternal;
    }
}

int32_t RecorderCore::copyOut(char* dst, int32_t want) {
    boostCaller();
    platform::MutexLock g(storeLock_);
    try {
        int32_t len = storeLen_.load(std::memory_order_relaxed);
        if (len <= 0 || !isRunning(state())) return codes::recRead::kCopyRaced;
        lastReadStoredTick_ = heldSinceTick_;
        if (len > want) {
            std::memcpy(dst, store_, size_t(want));
            std::memmove(store_, store_ + want, size_t(len - want));
            storeLen_.store(std::max(len - want, 0), std::memory_order_relaxed);
            // The rest was stored by the last block's time at the latest.
            heldSinceTick_ = lastStoredTick_;
            return want;
        }
        std::memcpy(dst, store_, size_t(len));
        emptyStore();
        return len;
    } catch (...) {
        return codes::recRead::kCopyRaced;
    }
}


RecorderFacts RecorderCore::facts() const {
    RecorderFacts f{Stream::facts(),
                    sampleRate_.load(),
                    bufferSize_.load(),
                    blockCount_.load(),
                    storeLen_.load(),
                    curBlock_.load(),
                    {},
                    dataReadyEvent_.load(),
                    0,
                    0};
    {
        platform::MutexLock g(storeLock_);
        f.format = format_;
        f.heldSinceTick = heldSinceTick_;
        f.lastReadStoredTick = lastReadStoredTick_;
    }
    return f;
}

void RecorderCore::presetStore(int32_t bytes) {
    platform::MutexLock g(storeLock_);
    bytes = std::clamp(bytes, 0, kStoreLimit);
    std::memset(store_, 0, size_t(bytes));
    storeLen_.store(bytes);
    heldSinceTick_ = bytes > 0 ? platform::kernel().tickCount() : 0;
}

}  // namespace sonorix::capture
