// Scoped mixer and wave-output handles for the volume check: whatever ends a
// step (a failed query or a faulting driver), the handle it opened is closed.
// A wave-output close is bounded like every other close: a worker with a
// limit, left to finish by itself when a hung driver overruns it.
#pragma once

#include "device/close.h"
#include "platform/backend.h"

namespace sonorix::detail {

class ScopedMixer {
public:
    ScopedMixer() = default;
    ScopedMixer(const ScopedMixer&) = delete;
    ScopedMixer& operator=(const ScopedMixer&) = delete;
    ~ScopedMixer() {
        if (!open_) return;
        try {
            platform::mixer().close(h_);
        } catch (...) {
        }
    }
    // mixerOpen; the handle is closed at scope end when this answers 0.
    uint32_t open(uint32_t id, uint32_t flags) {
        const uint32_t r = platform::mixer().open(&h_, id, flags);
        open_ = (r == platform::MMSYSERR_NOERROR);
        return r;
    }
    platform::MixerHandle get() const { return h_; }

private:
    platform::MixerHandle h_ = nullptr;
    bool open_ = false;
};

class ScopedWaveOut {
public:
    ScopedWaveOut() = default;
    ScopedWaveOut(const ScopedWaveOut&) = delete;
    ScopedWaveOut& operator=(const ScopedWaveOut&) = delete;
    // The probe queues no blocks: only the close worker runs.
    static constexpr device::CloseLimits kCloseLimits{0, 0, 800, false};

    ~ScopedWaveOut() {
        if (h_ == nullptr) return;
        device::step([&] {
            device::DeviceClose c(platform::waveOut(), platform::kernel(), h_, kCloseLimits);
            c.close();
        });
    }
    // waveOutOpen without a callback; true with a handle to close at scope end.
    bool open(uint32_t id, const platform::WaveFormat& format) {
        platform::WaveHandle h = nullptr;
        if (platform::waveOut().open(&h, id, format, nullptr, 0, 0) != platform::MMSYSERR_NOERROR) return false;
        h_ = h;
        return h_ != nullptr;
    }
    platform::WaveHandle get() const { return h_; }

private:
    platform::WaveHandle h_ = nullptr;
};

}  // namespace sonorix::detail
