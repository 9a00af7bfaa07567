// winmm wave input and output. The seam's records are the Win32 ones
// (win32_checks.cpp), so headers and the driver callback pass through
// unchanged (the format is copied into the SDK's packed record); the callback runs on winmm's own thread.
#include <cstring>
#include <new>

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
        HWAVEIN w = nullptr;
        WAVEFORMATEX wf = fmt(format);
        MMRESULT r = waveInOpen(&w, id, &wf, reinterpret_cast<DWORD_PTR>(callback), instance, flags);
        *h = r == MMSYSERR_NOERROR ? w : nullptr;
        return r;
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
};

class Win32WaveOut : public WaveOut {
public:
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
        HWAVEOUT w = nullptr;
        if (callback == nullptr) flags &= ~uint32_t(CALLBACK_TYPEMASK);  // no notifications
        WAVEFORMATEX wf = fmt(format);
        MMRESULT r = waveOutOpen(&w, id, &wf, reinterpret_cast<DWORD_PTR>(callback), instance, flags);
        *h = r == MMSYSERR_NOERROR ? w : nullptr;
        return r;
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
};

}  // namespace

WaveIn* makeWaveIn() { return new Win32WaveIn; }
WaveOut* makeWaveOut() { return new Win32WaveOut; }

}  // namespace sonorix::platform::win
