// winmm wave input and output. The seam's records are the Win32 ones
// (win32_checks.cpp), so headers pass through unchanged (the format is
// copied into the SDK's packed record).
//
// winmm allows a callback function nothing but signalling: a wave call from
// inside it can deadlock for good on Windows. So winmm never calls the
// core's callback: it calls the ring of a device thread
// (platform/portable/device_thread.h), one per open device, which calls the
// core's. The rules the core gets from this backend, also for the
// notifications winmm sends on other threads (open and close on the caller
// of waveInOpen/waveInClose, a reset's blocks on the resetting thread):
// - every notification of a device comes on that device's thread, in order,
//   and wave calls there are allowed (requeueing, a reopen from a callback);
// - open, reset and close never wait for a running callback;
// - WIM_CLOSE / WOM_CLOSE come last, after every other callback of the
//   device has returned;
// - a handle stays a harmless argument after close (MMSYSERR_INVALHANDLE).
#include <cstring>
#include <new>

#include "platform/portable/device_thread.h"
#include "platform/wave.h"
#include "platform/win32/win32_services.h"

#include "platform/win32/win32.h"

namespace sonorix::platform::win {

namespace {

WAVEHDR* hdr(WaveHeader* h) { return reinterpret_cast<WAVEHDR*>(h); }
WAVEFORMATEX fmt(const WaveFormat& f) {
    WAVEFORMATEX w{};
    w.wFormatTag = f.wFormatTag;
    w.nChannels = f.nChannels;
    w.nSamplesPerSec = f.nSamplesPerSec;
    w.nAvgBytesPerSec = f.nAvgBytesPerSec;
    w.nBlockAlign = f.nBlockAlign;
    w.wBitsPerSample = f.wBitsPerSample;
    w.cbSize = 0;  // PCM carries no extra bytes
    return w;
}
HWAVEIN in(WaveHandle h) { return static_cast<HWAVEIN>(h); }
HWAVEOUT out(WaveHandle h) { return static_cast<HWAVEOUT>(h); }

template <size_t N, class C>
void copyName(C (&dst)[N], const C (&src)[MAXPNAMELEN]) {
    static_assert(N == MAXPNAMELEN);
    std::memcpy(dst, src, sizeof dst);
    dst[N - 1] = 0;
}

void copyNameW(char16_t (&dst)[kPnameLen], const WCHAR (&src)[MAXPNAMELEN]) {
    static_assert(sizeof(WCHAR) == sizeof(char16_t));
    std::memcpy(dst, src, sizeof dst);
    dst[kPnameLen - 1] = 0;
}

class Win32WaveIn : public WaveIn {
public:
    explicit Win32WaveIn(Kernel& k) : kernel_(k) {}
    uint32_t numDevs() override { return waveInGetNumDevs(); }
    uint32_t devCapsA(uint32_t id, char (&name)[kPnameLen]) override {
        WAVEINCAPSA caps{};
        MMRESULT r = waveInGetDevCapsA(id, &caps, sizeof caps);
        if (r == MMSYSERR_NOERROR) copyName(name, caps.szPname);
        return r;
    }
    uint32_t devCapsW(uint32_t id, char16_t (&name)[kPnameLen]) override {
        WAVEINCAPSW caps{};
        MMRESULT r = waveInGetDevCapsW(id, &caps, sizeof caps);
        if (r == MMSYSERR_NOERROR) copyNameW(name, caps.szPname);
        return r;
    }
    uint32_t open(WaveHandle* h, uint32_t id, const WaveFormat& format, WaveCallback callback,
                  uintptr_t instance, uint32_t flags) override {
        if (h == nullptr) return MMSYSERR_INVALPARAM;
        WAVEFORMATEX wf = fmt(format);
        return openWithDeviceThread(
            kernel_, h, callback, instance, WIM_CLOSE,
            [&](WaveHandle* out, WaveCallback ring, uintptr_t ringInstance) -> uint32_t {
                HWAVEIN w = nullptr;
                MMRESULT r = waveInOpen(&w, id, &wf, reinterpret_cast<DWORD_PTR>(ring), ringInstance, flags);
                *out = r == MMSYSERR_NOERROR ? w : nullptr;
                return r;
            },
            [](WaveHandle w) -> uint32_t { return waveInClose(in(w)); });
    }
    uint32_t prepareHeader(WaveHandle h, WaveHeader* hd) override {
        return waveInPrepareHeader(in(h), hdr(hd), sizeof(WAVEHDR));
    }
    uint32_t unprepareHeader(WaveHandle h, WaveHeader* hd) override {
        return waveInUnprepareHeader(in(h), hdr(hd), sizeof(WAVEHDR));
    }
    uint32_t addBuffer(WaveHandle h, WaveHeader* hd) override {
        return waveInAddBuffer(in(h), hdr(hd), sizeof(WAVEHDR));
    }
    uint32_t start(WaveHandle h) override { return waveInStart(in(h)); }
    uint32_t reset(WaveHandle h) override { return waveInReset(in(h)); }
    uint32_t close(WaveHandle h) override { return waveInClose(in(h)); }

private:
    Kernel& kernel_;
};

class Win32WaveOut : public WaveOut {
public:
    explicit Win32WaveOut(Kernel& k) : kernel_(k) {}
    uint32_t numDevs() override { return waveOutGetNumDevs(); }
    uint32_t devCapsA(uint32_t id, char (&name)[kPnameLen]) override {
        WAVEOUTCAPSA caps{};
        MMRESULT r = waveOutGetDevCapsA(id, &caps, sizeof caps);
        if (r == MMSYSERR_NOERROR) copyName(name, caps.szPname);
        return r;
    }
    uint32_t devCapsW(uint32_t id, char16_t (&name)[kPnameLen]) override {
        WAVEOUTCAPSW caps{};
        MMRESULT r = waveOutGetDevCapsW(id, &caps, sizeof caps);
        if (r == MMSYSERR_NOERROR) copyNameW(name, caps.szPname);
        return r;
    }
    uint32_t devSupport(WaveHandle h, uint32_t* support) override {
        if (support == nullptr) return MMSYSERR_INVALPARAM;
        WAVEOUTCAPSA caps{};
        // An open handle is accepted in place of a device id.
        MMRESULT r = waveOutGetDevCapsA(reinterpret_cast<UINT_PTR>(h), &caps, sizeof caps);
        if (r == MMSYSERR_NOERROR) *support = caps.dwSupport;
        return r;
    }
    uint32_t open(WaveHandle* h, uint32_t id, const WaveFormat& format, WaveCallback callback,
                  uintptr_t instance, uint32_t flags) override {
        if (h == nullptr) return MMSYSERR_INVALPARAM;
        WAVEFORMATEX wf = fmt(format);
        auto raw = [&](WaveHandle* out, WaveCallback cb, uintptr_t inst) -> uint32_t {
            HWAVEOUT w = nullptr;
            uint32_t f = cb == nullptr ? flags & ~uint32_t(CALLBACK_TYPEMASK) : flags;  // no notifications
            MMRESULT r = waveOutOpen(&w, id, &wf, reinterpret_cast<DWORD_PTR>(cb), inst, f);
            *out = r == MMSYSERR_NOERROR ? w : nullptr;
            return r;
        };
        if (callback == nullptr) return raw(h, nullptr, 0);
        return openWithDeviceThread(kernel_, h, callback, instance, WOM_CLOSE, raw,
                                    [](WaveHandle w) -> uint32_t { return waveOutClose(out(w)); });
    }
    uint32_t prepareHeader(WaveHandle h, WaveHeader* hd) override {
        return waveOutPrepareHeader(out(h), hdr(hd), sizeof(WAVEHDR));
    }
    uint32_t unprepareHeader(WaveHandle h, WaveHeader* hd) override {
        return waveOutUnprepareHeader(out(h), hdr(hd), sizeof(WAVEHDR));
    }
    uint32_t write(WaveHandle h, WaveHeader* hd) override {
        return waveOutWrite(out(h), hdr(hd), sizeof(WAVEHDR));
    }
    uint32_t reset(WaveHandle h) override { return waveOutReset(out(h)); }
    uint32_t close(WaveHandle h) override { return waveOutClose(out(h)); }
    uint32_t setPlaybackRate(WaveHandle h, uint32_t rate) override {
        return waveOutSetPlaybackRate(out(h), rate);
    }
    uint32_t getVolume(WaveHandle h, uint32_t* volume) override {
        if (volume == nullptr) return MMSYSERR_INVALPARAM;
        DWORD v = 0;
        MMRESULT r = waveOutGetVolume(out(h), &v);
        if (r == MMSYSERR_NOERROR) *volume = v;
        return r;
    }
    uint32_t setVolume(WaveHandle h, uint32_t volume) override { return waveOutSetVolume(out(h), volume); }

private:
    Kernel& kernel_;
};

}  // namespace

// Each with a kernel of its own for its device threads.
WaveIn* makeWaveIn() { return new Win32WaveIn(*makeKernel()); }
WaveOut* makeWaveOut() { return new Win32WaveOut(*makeKernel()); }

}  // namespace sonorix::platform::win
