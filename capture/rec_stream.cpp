// The driver callback that stores each filled block, and the blocking read.
#include <algorithm>
#include <cstring>

#include "capture/rec_core.h"
#include "platform/backend.h"
#include "support/priority.h"
#include "support/codes.h"

namespace sonorix::capture {

using namespace platform;

namespace {

thread_local RingUse* t_ringUse = nullptr;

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

RingUse::RingUse(RecorderCore& c) : core(&c), prev(t_ringUse) {
    c.ringUsers.fetch_add(1);
    t_ringUse = this;
}

RingUse::~RingUse() {
    leave();
    t_ringUse = prev;
}

void RingUse::leave() {
    if (!active) return;
    active = false;
    core->ringUsers.fetch_sub(1);
}

void RecorderCore::leaveRingIfMine() {
    for (RingUse* u = t_ringUse; u; u = u->prev)
        if (u->core == this) u->leave();
}

void RecorderCore::captureCallback(WaveHandle, uint32_t msg, uintptr_t instance, uintptr_t, uintptr_t) {
    auto* link = reinterpret_cast<DriverLink*>(instance);
    if (!link) return;
    if (msg == WIM_CLOSE) {
        link->release();  // the device's last notification: the driver lets go
        return;
    }
    // Held to the end of this callback, whatever thread delivers WIM_CLOSE.
    link->hold();
    try {
        if (msg == WIM_OPEN)
            link->core->onOpen();
        else if (msg == WIM_DATA)
            link->core->onData(link);
    } catch (...) {
    }
    link->release();
}

void RecorderCore::onOpen() {
    if (isActive(state.load()) && !openBoosted.exchange(true)) platform::kernel().raiseThreadAboveNormal();
}

void RecorderCore::onData(DriverLink* link) {
    if (!isActive(state.load())) return;
    RingUse use(*this);
    // Checked again now that close can see us: a close that began meanwhile
    // owns the ring, and a device that is no longer ours is ignored.
    if (!isActive(state.load()) || currentLink.load() != link) return;

    if (!dataBoosted.exchange(true)) platform::kernel().raiseThreadAboveNormal();

    // The ring of the device that sent the notification.
    CaptureRing& ring = *link->ring;
    int32_t cur = findBlock(ring, curBlock, BlockMode::Finished);
    curBlock = cur;
    int32_t size = bufferSize.load(std::memory_order_relaxed);
    if (cur < 0 || cur >= kRingBlocks || size < 1 || size > kWaveBlockBytes) return;

    std::shared_ptr<EventOwner> ev;
    {
        platform::MutexLock g(storeLock);
        int32_t len = storeLen.load(std::memory_order_relaxed);
        // Nobody read for about ten seconds: drop all unread audio at once.
        if (len + size > kStoreLimit || len < 0) len = 0;
        std::memcpy(store + len, ring.blocks[cur].data, size_t(size));
        storeLen.store(len + size, std::memory_order_relaxed);
        ev = eventOwner;
    }
    if (!isActive(state.load())) return;
    if (ev) platform::kernel().setEvent(ev->handle);

    if (requeueBlock(ring, cur, true) && isActive(state.load())) {
        int32_t next = cur + 1;
        curBlock = next >= blockCount.load(std::memory_order_relaxed) ? 0 : next;
    }
}

int32_t RecorderCore::read(char* dst, int32_t maxBytes, int32_t timeoutMs) {
    try {
        if (maxBytes < kReadMin) return codes::recRead::kTooSmall;
        int32_t want = std::min(maxBytes, kReadMax);
        if (!isRunning(state.load())) return codes::recRead::kNotCapturing;
        Kernel& k = platform::kernel();

        // A holder keeps the event open even if close removes it meanwhile.
        std::shared_ptr<EventOwner> ev = takeEvent();
        if (ev) {
            int32_t code = codes::recRead::kDataGone;
            bool gone = false;
            if (storeLen.load() <= 0) {
                waitStartTick.store(k.tickCount(), std::memory_order_relaxed);
                code = waitCode(k.waitEvent(ev->handle, uint32_t(timeoutMs)), k);
                if (storeLen.load() <= 0) {
                    if (!dataReadyEvent.load()) {
                        gone = true;  // close removed it
                    } else if (isRunning(state.load()) &&
                               uint32_t(k.tickCount() - waitStartTick.load(std::memory_order_relaxed)) <=
                                   uint32_t(timeoutMs / 2)) {
                        // Woken early without data of ours (the event is
                        // shared by name): wait once more.
                        k.resetEvent(ev->handle);
                        k.waitEvent(ev->handle, uint32_t(timeoutMs));
                    }
                }
            }
            if (!gone && dataReadyEvent.load() && isRunning(state.load())) k.resetEvent(ev->handle);
            if (!isRunning(state.load())) return codes::recRead::kClosedDuringWait;
            if (storeLen.load() <= 0) return code;
            return copyOut(dst, want);
        }

        // No event: poll the store every 3 ms.
        int32_t looks = timeoutMs >= 3 ? timeoutMs / 3 : 1;
        for (int32_t i = 0; i < looks; ++i) {
            if (!isRunning(state.load())) return codes::recRead::kNotCapturing;
            if (storeLen.load() > 0) break;
            k.sleep(3);
        }
        if (!isRunning(state.load())) return codes::recRead::kClosedDuringPoll;
        if (storeLen.load() > 0) return copyOut(dst, want);
        return codes::recRead::kNoDataPolled;
    } catch (...) {
        return codes::recRead::kInternal;
    }
}

int32_t RecorderCore::copyOut(char* dst, int32_t want) {
    if (!readBoosted.exchange(true)) {
        setProcessPriority(HIGH_PRIORITY_CLASS);
        platform::kernel().raiseThreadAboveNormal();
    }
    platform::MutexLock g(storeLock);
    try {
        int32_t len = storeLen.load(std::memory_order_relaxed);
        if (len <= 0 || !isRunning(state.load())) return codes::recRead::kCopyRaced;
        if (len > want) {
            std::memcpy(dst, store, size_t(want));
            std::memmove(store, store + want, size_t(len - want));
            storeLen.store(std::max(len - want, 0), std::memory_order_relaxed);
            return want;
        }
        std::memcpy(dst, store, size_t(len));
        storeLen.store(0, std::memory_order_relaxed);
        return len;
    } catch (...) {
        return codes::recRead::kCopyRaced;
    }
}

}  // namespace sonorix::capture
