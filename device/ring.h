// Rings of wave blocks and the policy that retires them. A ring is lent to
// one device at a time; a device (until its close notification) and every
// close worker on its blocks count as holders. A ring someone still holds is
// never lent again: the next open takes a fresh ring, and the held one is
// kept aside until its last holder lets go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/WaveBlock.h"
#include "platform/kernel.h"

namespace sonorix::device {

// A fixed number of blocks, made with the ring and never moved: a block's
// header may be the driver's while the ring lives.
struct Ring {
    explicit Ring(int32_t n) : count(n), blocks(new WaveBlock[size_t(n)]) { resetBlocks(); }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    // Frees every block; a fault on one is left to the caller's guard.
    void resetBlocks() noexcept {
        for (int32_t i = 0; i < count; ++i) blocks[i].reset();
    }

    const int32_t count;
    // Users besides the owner: the device it is lent to and close workers
    // on its blocks, abandoned ones included. Lent to a new device only at 0.
    std::atomic<int> holders{0};
    const std::unique_ptr<WaveBlock[]> blocks;
};

// A counted hold on a ring for as long as it exists; it also keeps the ring
// alive.
class RingHold {
public:
    RingHold() noexcept = default;
    explicit RingHold(std::shared_ptr<Ring> r) noexcept : ring_(std::move(r)) {
        if (ring_) ring_->holders.fetch_add(1, std::memory_order_acq_rel);
    }
    ~RingHold() {
        if (ring_) ring_->holders.fetch_sub(1, std::memory_order_acq_rel);
    }
    RingHold(RingHold&& o) noexcept : ring_(std::move(o.ring_)) {}
    RingHold(const RingHold&) = delete;
    RingHold& operator=(const RingHold&) = delete;
    RingHold& operator=(RingHold&&) = delete;

    explicit operator bool() const noexcept { return ring_ != nullptr; }
    Ring* get() const noexcept { return ring_.get(); }

private:
    std::shared_ptr<Ring> ring_;
};

// The ring the current (or next) device is lent and the retired ones a
// device or worker still held when they were replaced. Changed by open only
// (under the lifecycle gate); current() may be read by any thread.
class RingPool {
public:
    explicit RingPool(int32_t blocks) : current_(std::make_shared<Ring>(blocks)), now_(current_.get()) {}

    Ring& current() const noexcept { return *now_.load(std::memory_order_acquire); }
    const std::shared_ptr<Ring>& currentShared() const noexcept { return current_; }
    // The current ring and those a device still holds.
    int32_t kept() const noexcept { return kept_.load(std::memory_order_relaxed); }

    // How long open waits for the previous device to let go of the ring (its
    // close notification follows a close shortly) before it takes a fresh one.
    static constexpr int kGraceMs = 20;

    // The ring for the next device: the current one unless something still
    // holds it (after the grace wait when `grace`; not on a driver thread,
    // whose own device cannot let go meanwhile), else a fresh one. Retired
    // rings nobody holds any more are dropped here.
    Ring& forOpen(platform::Kernel& k, bool grace) {
        Ring* cur = current_.get();
        if (grace)
            for (int i = 0; i < kGraceMs && cur->holders.load(std::memory_order_acquire) != 0; ++i) k.sleep(1);
        std::erase_if(retired_, [](const std::shared_ptr<Ring>& r) {
            return r->holders.load(std::memory_order_acquire) == 0;
        });
        if (cur->holders.load(std::memory_order_acquire) != 0) {
            std::shared_ptr<Ring> fresh = std::make_shared<Ring>(cur->count);
            retired_.push_back(std::move(current_));
            current_ = std::move(fresh);
            now_.store(current_.get(), std::memory_order_release);
        }
        kept_.store(int32_t(retired_.size()) + 1, std::memory_order_relaxed);
        return *current_;
    }

private:
    std::shared_ptr<Ring> current_;
    std::vector<std::shared_ptr<Ring>> retired_;
    std::atomic<Ring*> now_;
    std::atomic<int32_t> kept_{1};
};

}  // namespace sonorix::device
