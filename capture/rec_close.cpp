// Recorder close through the device layer's bounded sequence, reopen and the
// release of a device that an open could not finish with.
#include <algorithm>
#include <chrono>
#include <memory>

#include "capture/rec_core.h"
#include "platform/backend.h"

namespace sonorix::capture {

using namespace platform;
using device::step;

void RecorderCore::wakeReaders() {
    std::shared_ptr<EventOwner> ev;
    {
        platform::MutexLock g(storeLock);
        storeLen.store(0);
        ev = eventOwner;
    }
    if (ev) platform::kernel().setEvent(ev->handle);
}

void RecorderCore::waitRingQuiet() {
    // A callback on the ring finishes in microseconds; the bound only keeps a
    // callback stuck in a driver call from holding the close up for long.
    Kernel& k = platform::kernel();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRingQuietWait);
    while (ringUsers.load() > 0 && std::chrono::steady_clock::now() < until) k.sleep(1);
}

void RecorderCore::close() {
    // Created or Ready: nothing to stop, no thread started. Closing: the
    // thread closing (or reopening) it sees the request.
    if (!hasDevice(state.load()) && !lifecycle.closeAskedFor()) return;
    lifecycle.close(*this);
}

void RecorderCore::closeHeld(device::LifecycleGate&) { shutdownLocked(true); }

bool RecorderCore::shutdownLocked(bool lowerPriority) {
    DeviceState s = state.load();
    do {
        if (!isActive(s)) return false;
    } while (!state.move(s, Closing));
    closeSequence(lowerPriority);
    return true;
}

// The recorder's own steps between the close workers: readers are woken
// around each worker, and the data-ready event goes before the device close.
struct RecorderCloseSteps final : device::CloseSteps {
    RecorderCore& c;
    std::shared_ptr<CaptureRing> ring;  // the ring of the device being closed
    explicit RecorderCloseSteps(RecorderCore& core, std::shared_ptr<CaptureRing> r) : c(core), ring(std::move(r)) {}

    void beforeReset() override { c.wakeReaders(); }
    void afterReset() override { c.wakeReaders(); }
    void afterUnprepare() override {
        Kernel& k = platform::kernel();
        step([&] { c.wakeReaders(); });
        step([&] {
            k.sleep(0);
            k.sleep(1);
            if (std::shared_ptr<EventOwner> ev = c.takeEvent()) k.resetEvent(ev->handle);
            k.sleep(1);
            k.sleep(0);
            k.sleep(1);
            c.dropEvent();
            k.sleep(1);
            // storeLock is not deleted: it lives as long as the core, so a
            // reader between its state check and the lock never finds it gone.
            k.sleep(0);
            k.sleep(1);
            k.sleep(0);
            k.sleep(1);
        });
    }
    // A device that did not close in time may still hold (and write) the
    // blocks: they stay as they are, and the next open lends a fresh ring.
    void afterClose(bool closed) override {
        if (closed) resetRing(*ring);
    }
};

device::RingBlocks RecorderCore::closeBlocks() const {
    return device::blocksOf(rings_.currentShared(), std::clamp(blockCount.load(), 0, kRingBlocks));
}

void RecorderCore::closeSequence(bool lowerPriority) {
    // From here on no notification is taken until the next open, and the
    // ring is ours once a callback still on it has left.
    currentLink.store(nullptr);
    leaveRingIfMine();
    waitRingQuiet();

    RecorderCloseSteps steps(*this, rings_.currentShared());
    device::DeviceClose dc(platform::waveIn(), platform::kernel(), waveIn.load(), kCloseLimits);
    device::closeSequence(dc, closeBlocks(), lowerPriority, steps);
    DeviceState closing = Closing;
    state.move(closing, Ready);  // unless an open began meanwhile
}

void RecorderCore::giveUpOpen(WaveHandle h, DriverLink* link) {
    DeviceState s = Opening;
    if (state.move(s, Closing)) {
        closeSequence(false);  // the device, its blocks and the event; Ready
        return;
    }
    // A close took the recorder over while we opened (a destruction during a
    // reopen): it may have run before this device was ours, so close it too.
    currentLink.compare_exchange_strong(link, nullptr);
    releaseDevice(h);
}

void RecorderCore::releaseDevice(WaveHandle h) {
    device::DeviceClose dc(platform::waveIn(), platform::kernel(), h, kCloseLimits);
    dc.reset();
    dc.unprepare(closeBlocks());
    dc.close();
}

int32_t RecorderCore::reopen() {
    try {
        leaveRingIfMine();
        // On the driver's thread: never wait for another thread's open or
        // close; it decides what becomes of the device.
        if (!lifecycle.tryLock()) return 0;
        int32_t r = 0;
        try {
            if (shutdownLocked(true)) r = openLocked(false);
        } catch (...) {
        }
        lifecycle.leave(*this);
        return r;
    } catch (...) {
        return 0;
    }
}

}  // namespace sonorix::capture
