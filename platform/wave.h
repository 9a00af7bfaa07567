// Wave input and output driver model used by capture, playback and the
// volume check. It follows the block-queueing model of a classic wave driver:
// the application lends headers to the driver, the driver marks them done and
// notifies a callback on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace sonorix::platform {

// Same layout as the Win32 WAVEHDR, so the Win32 backend hands it through.
struct WaveHeader {
    char* lpData;
    uint32_t dwBufferLength;
    uint32_t dwBytesRecorded;
    uintptr_t dwUser;
    uint32_t dwFlags;
    uint32_t dwLoops;
    WaveHeader* lpNext;
    uintptr_t reserved;
};

// A header's flags are shared, without a lock, by the caller's threads and
// the driver's thread: both sides read and change them atomically.
inline uint32_t headerFlags(const WaveHeader& h) noexcept {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(h.dwFlags)).load(std::memory_order_acquire);
}
inline void storeHeaderFlags(WaveHeader& h, uint32_t flags) noexcept {
    std::atomic_ref<uint32_t>(h.dwFlags).store(flags, std::memory_order_release);
}
inline void changeHeaderFlags(WaveHeader& h, uint32_t set, uint32_t clear) noexcept {
    std::atomic_ref<uint32_t> f(h.dwFlags);
    uint32_t v = f.load(std::memory_order_relaxed);
    while (!f.compare_exchange_weak(v, (v & ~clear) | set, std::memory_order_acq_rel)) {
    }
}

constexpr uint32_t WHDR_DONE = 0x01;
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_INQUEUE = 0x10;

struct WaveFormat {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};

constexpr uint16_t WAVE_FORMAT_PCM = 1;

// Opaque device handle (HWAVEIN / HWAVEOUT on Win32).
using WaveHandle = void*;

// Driver callback: handle, message, instance, parameter 1, parameter 2.
using WaveCallback = void (*)(WaveHandle, uint32_t, uintptr_t, uintptr_t, uintptr_t);

constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;
constexpr uint32_t CALLBACK_FUNCTION = 0x00030000u;
constexpr uint32_t WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE = 0x0010u;

constexpr uint32_t WOM_OPEN = 955;
constexpr uint32_t WOM_CLOSE = 956;
constexpr uint32_t WOM_DONE = 957;
constexpr uint32_t WIM_OPEN = 958;
constexpr uint32_t WIM_CLOSE = 959;
constexpr uint32_t WIM_DATA = 960;

// Result codes (MMRESULT values).
constexpr uint32_t MMSYSERR_NOERROR = 0;
constexpr uint32_t MMSYSERR_ERROR = 1;
constexpr uint32_t MMSYSERR_BADDEVICEID = 2;
constexpr uint32_t MMSYSERR_ALLOCATED = 4;
constexpr uint32_t MMSYSERR_INVALHANDLE = 5;
constexpr uint32_t MMSYSERR_NODRIVER = 6;
constexpr uint32_t MMSYSERR_NOMEM = 7;
constexpr uint32_t MMSYSERR_NOTSUPPORTED = 8;
constexpr uint32_t MMSYSERR_INVALFLAG = 10;
constexpr uint32_t MMSYSERR_INVALPARAM = 11;
constexpr uint32_t WAVERR_BADFORMAT = 32;
constexpr uint32_t WAVERR_STILLPLAYING = 33;
constexpr uint32_t WAVERR_UNPREPARED = 34;

constexpr uint32_t WAVECAPS_LRVOLUME = 0x0008;
constexpr uint32_t WAVECAPS_PLAYBACKRATE = 0x0002;

constexpr uint32_t kRateNormal = 0x00010000u;
constexpr uint32_t kRateFast = 0x00011000u;

// Product names are at most 31 characters plus a NUL, as in WAVEINCAPS.
constexpr int kPnameLen = 32;

// The calls wave input and output have in common: enumeration, open, block
// preparation, reset and close. The device layer's close sequence and device
// choice are written once against this.
//
// What the core guarantees every backend:
// - a header is prepared (prepareHeader) before it is queued (addBuffer,
//   write), and is not changed by the core while the driver holds it;
// - a ring of blocks belongs to one open device at a time: a ring a device
//   may still hold is never lent to another;
// - no call on a handle after a close of it succeeded, except from a close
//   worker that overran its limit (see the next list: a stale handle must be
//   harmless);
// - callbacks are plain functions with an instance value that stays valid
//   until the handle's close notification.
//
// What every backend must do:
// - call the callback on a thread the backend owns, never on the thread of
//   the call that caused the notification;
// - never make reset, close or open wait for a callback still running (a
//   recorder reopens its device from inside its own callback);
// - deliver one handle's notifications one at a time, and the close
//   notification (WIM_CLOSE, WOM_CLOSE) last, once, after the device is
//   closed and every other callback of the handle has returned: the core
//   frees the callback's instance, and what the device used, only then;
// - answer MMSYSERR_INVALHANDLE to a stale (closed or unknown) handle;
// - on reset, hand back every queued block as done (WHDR_DONE set; one
//   WOM_DONE each on output).
// The product names of one device, as devCapsA and devCapsW give them
// (false: the device did not answer that query).
struct DeviceName {
    bool hasA = false;
    bool hasW = false;
    char a[kPnameLen] = {};
    char16_t w[kPnameLen] = {};
};

class WaveStream {
public:
    virtual ~WaveStream() = default;
    virtual uint32_t numDevs() = 0;
    virtual uint32_t devCapsA(uint32_t id, char (&name)[kPnameLen]) = 0;
    virtual uint32_t devCapsW(uint32_t id, char16_t (&name)[kPnameLen]) = 0;
    // Every device's names at one moment, one entry per id: what a device
    // choice or list works on. This one asks the count and then each
    // device; a backend whose every query is a round trip answers from one.
    virtual void devNames(std::vector<DeviceName>& out) {
        out.clear();
        const uint32_t n = numDevs();
        out.resize(n);
        for (uint32_t id = 0; id < n; ++id) {
            out[id].hasA = devCapsA(id, out[id].a) == 0;
            out[id].hasW = devCapsW(id, out[id].w) == 0;
        }
    }
    // Wave output: callback may be null, an open without notifications
    // (volume probe).
    virtual uint32_t open(WaveHandle* out, uint32_t id, const WaveFormat& format,
                          WaveCallback callback, uintptr_t instance, uint32_t flags) = 0;
    virtual uint32_t prepareHeader(WaveHandle h, WaveHeader* hdr) = 0;
    // WAVERR_STILLPLAYING while the driver holds the block.
    virtual uint32_t unprepareHeader(WaveHandle h, WaveHeader* hdr) = 0;
    // Stops the device and hands every queued block back done (one WOM_DONE
    // each on output).
    virtual uint32_t reset(WaveHandle h) = 0;
    // WAVERR_STILLPLAYING while the driver still holds blocks. Once it
    // succeeds the callback gets the close notification, its last for the
    // handle.
    virtual uint32_t close(WaveHandle h) = 0;
};

class WaveIn : public WaveStream {
public:
    virtual uint32_t addBuffer(WaveHandle h, WaveHeader* hdr) = 0;
    virtual uint32_t start(WaveHandle h) = 0;
};

class WaveOut : public WaveStream {
public:
    // Support bits (dwSupport) of an open device.
    virtual uint32_t devSupport(WaveHandle h, uint32_t* support) = 0;
    virtual uint32_t write(WaveHandle h, WaveHeader* hdr) = 0;
    // 16.16 fixed point; non-zero when the device cannot change its rate.
    virtual uint32_t setPlaybackRate(WaveHandle h, uint32_t rate) = 0;
    // Left channel in the low 16 bits, right in the high 16 bits.
    virtual uint32_t getVolume(WaveHandle h, uint32_t* volume) = 0;
    virtual uint32_t setVolume(WaveHandle h, uint32_t volume) = 0;
};

}  // namespace sonorix::platform
