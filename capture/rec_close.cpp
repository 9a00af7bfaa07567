// Capture's steps in its stream's bounded close, and the reopen from the
// driver's thread.
#include <algorithm>
#include <memory>

#include "capture/rec_core.h"
#include "platform/backend.h"

namespace sonorix::capture {

using namespace platform;
using device::step;

void RecorderCore::wakeReaders() {
    std::shared_ptr<EventOwner> ev;
    {
        platform::MutexLock g(storeLock_);
        emptyStore();
        ev = eventOwner_;
    }
    if (ev) platform::kernel().setEvent(ev->handle);
}

void RecorderCore::afterUnprepare() {
    Kernel& k = platform::kernel();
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
        // storeLock_ is not deleted: it lives as long as the core, so a
        // reader between its state check and the lock never finds it gone.
        k.sleep(0);
        k.sleep(1);
        k.sleep(0);
        k.sleep(1);
    });
}

// A device that did not close in time may still hold (and write) the
// blocks: they stay as they are, and the next open lends a fresh ring.
void RecorderCore::afterClose(bool closed) {
    if (closed) resetRing(currentRing());
}

int32_t RecorderCore::closeBlockCount() const { return std::clamp(blockCount_.load(), 0, kRingBlocks); }

int32_t RecorderCore::reopen() {
    // On the driver's thread: never waits for another thread's open or
    // close; it decides what becomes of the device.
    int32_t r = 0;
    return Stream::reopen(false, true, r) ? r : 0;
}

}  // namespace sonorix::capture
