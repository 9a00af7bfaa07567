// Rings of wave blocks and the policy that retires them. A ring is lent to
// one device at a time; a device (until its close notification) and every
// close worker on its blocks count as holders. A ring someone still holds is
// never lent again: the next open takes a fresh ring, and the held one is
// kept aside until its last holder lets go.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/WaveBlock.h"
#include "platform/kernel.h"

namespace sonorix::device {

template <int N>
struct BlockRing {
    static constexpr int kBlocks = N;

    BlockRing() { resetBlocks(); }
    BlockRing(const BlockRing&) = delete;
    BlockRing& operator=(const BlockRing&) = delete;

    void resetBlocks() noexcept {
        for (auto& b : blocks) b.reset();
    }

    // Users besides the owner: the device it is lent to and close workers
    // on its blocks, abandoned ones included. Lent to a new device only at 0.
    std::atomic<int> holders{0};
    WaveBlock blocks[N];
};

// A counted hold on a ring for as long as it exists; it also keeps the ring
// alive.
class RingHold {
public:
    RingHold() noexcept = default;
    template <class Ring>
    explicit RingHold(std::shared_ptr<Ring> r) noexcept : holders_(r ? &r->holders : nullptr), ring_(std::move(r)) {
        if (holders_) holders_->fetch_add(1, std::memory_order_acq_rel);
    }
    ~RingHold() {
        if (holders_) holders_->fetch_sub(1, std::memory_order_acq_rel);
    }
    RingHold(RingHold&& o) noexcept : holders_(o.holders_), ring_(std::move(o.ring_)) { o.holders_ = nullptr; }
    RingHold(const RingHold&) = delete;
    RingHold& operator=(const RingHold&) = delete;
    RingHold& operator=(RingHold&&) = delete;

    explicit operator bool() const noexcept { return holders_ != nullptr; }

private:
    std::atomic<int>* holders_ = nullptr;
    std::shared_ptr<void> ring_;
};

// The ring the current (or next) device is lent and the retired ones a
// device or worker still held when they were replaced. Changed by open only
// (under the lifecycle gate); current() may be read by any thread.
template <class Ring>
class RingPool {
public:
    explicit RingPool(std::shared_ptr<Ring> first) : current_(std::move(first)), now_(current_.get()) {}

    Ring& current() const noexcept { return *now_.load(std::memory_order_acquire); }
    const std::shared_ptr<Ring>& currentShared() const noexcept { return current_; }
    // The current ring and those a device still holds.
    int32_t kept() const noexcept { return kept_.load(std::memory_order_relaxed); }

    // How long open waits for the previous device to let go of the ring (its
    // close notification follows a close shortly) before it takes a fresh one.
    static constexpr int kGraceMs = 20;

    // The ring for the next device: the current one unless something still
    // holds it (after the grace wait when `grace`; not on a driver thread,
    // whose own device cannot let go meanwhile), else one made by `make`.
    // `retire` is called on a ring that is replaced. Retired rings nobody
    // holds any more are dropped here.
    template <class Make, class Retire>
    Ring& forOpen(platform::Kernel& k, bool grace, Make make, Retire retire) {
        Ring* cur = current_.get();
        if (grace)
            for (int i = 0; i < kGraceMs && cur->holders.load(std::memory_order_acquire) != 0; ++i) k.sleep(1);
        std::erase_if(retired_, [](const std::shared_ptr<Ring>& r) {
            return r->holders.load(std::memory_order_acquire) == 0;
        });
        if (cur->holders.load(std::memory_order_acquire) != 0) {
            std::shared_ptr<Ring> fresh = make();
            retire(*cur);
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
