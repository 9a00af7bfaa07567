// Services of a machine that has none: no sound devices, no mixers, no
// desktop, no gateway. Backends fall back to these where a service is
// missing, and simulated services start from them.
#pragma once

#include "platform/desktop.h"
#include "platform/gateway.h"
#include "platform/mixer.h"
#include "platform/wave.h"

namespace sonorix::platform {

// Holds no state and touches no argument, so one instance can serve several callers at once. The
// two error codes follow the call order: a device id is refused first, and as open never yields a
// handle, whatever handle reaches the later calls is invalid. A subclass that makes open succeed
// must override the handle calls too, or its own handles come back as MMSYSERR_INVALHANDLE.
class NullWaveIn : public WaveIn {
public:
    uint32_t numDevs() override { return 0; }
    // The name array is left unwritten, so it may be read only after a success code.
    uint32_t devCapsA(uint32_t, char (&)[kPnameLen]) override { return MMSYSERR_BADDEVICEID; }
    uint32_t devCapsW(uint32_t, char16_t (&)[kPnameLen]) override { return MMSYSERR_BADDEVICEID; }
    // Fails without storing a handle or calling the callback, so a caller must not wait for an
    // open notification. Under openWithDeviceThread this result is returned before a thread is
    // started, and *out stays null.
    uint32_t open(WaveHandle*, uint32_t, const WaveFormat&, WaveCallback, uintptr_t, uint32_t) override {
        return MMSYSERR_BADDEVICEID;
    }
    uint32_t prepareHeader(WaveHandle, WaveHeader*) override { return MMSYSERR_INVALHANDLE; }
    uint32_t unprepareHeader(WaveHandle, WaveHeader*) override { return MMSYSERR_INVALHANDLE; }
    uint32_t addBuffer(WaveHandle, WaveHeader*) override { return MMSYSERR_INVALHANDLE; }
    uint32_t start(WaveHandle) override { return MMSYSERR_INVALHANDLE; }
    // No block is handed back here, since addBuffer accepted none.
    uint32_t reset(WaveHandle) override { return MMSYSERR_INVALHANDLE; }
    uint32_t close(WaveHandle) override { return MMSYSERR_INVALHANDLE; }
};

class NullWaveOut : public WaveOut {
public:
    uint32_t numDevs() override { return 0; }
    uint32_t devCapsA(uint32_t, char (&)[kPnameLen]) override { return MMSYSERR_BADDEVICEID; }
    uint32_t devCapsW(uint32_t, char16_t (&)[kPnameLen]) override { return MMSYSERR_BADDEVICEID; }
    uint32_t devSupport(WaveHandle, uint32_t*) override { return MMSYSERR_INVALHANDLE; }
    uint32_t open(WaveHandle*, uint32_t, const WaveFormat&, WaveCallback, uintptr_t, uint32_t) override {
        return MMSYSERR_BADDEVICEID;
    }
    uint32_t prepareHeader(WaveHandle, WaveHeader*) override { return MMSYSERR_INVALHANDLE; }
    uint32_t unprepareHeader(WaveHandle, WaveHeader*) override { return MMSYSERR_INVALHANDLE; }
    uint32_t write(WaveHandle, WaveHeader*) override { return MMSYSERR_INVALHANDLE; }
    uint32_t reset(WaveHandle) override { return MMSYSERR_INVALHANDLE; }
    uint32_t close(WaveHandle) override { return MMSYSERR_INVALHANDLE; }
    // Answers that the feature is missing, whatever the handle, where the neighbouring calls blame
    // the handle.
    uint32_t setPlaybackRate(WaveHandle, uint32_t) override { return MMSYSERR_NOTSUPPORTED; }
    uint32_t getVolume(WaveHandle, uint32_t*) override { return MMSYSERR_INVALHANDLE; }
    // Nothing is stored, so a later getVolume still fails and leaves its output as it was.
    uint32_t setVolume(WaveHandle, uint32_t) override { return MMSYSERR_INVALHANDLE; }
};

class NullMixer : public Mixer {
public:
    uint32_t numDevs() override { return 0; }
    uint32_t open(MixerHandle*, uint32_t, uint32_t) override { return MMSYSERR_BADDEVICEID; }
    // Takes an open handle, not an index as the wave devCaps calls do, hence the handle error.
    uint32_t devCaps(MixerHandle) override { return MMSYSERR_INVALHANDLE; }
    // The handle is refused before the line is considered: the result is not MIXERR_INVALLINE, and
    // *line keeps its old contents.
    uint32_t lineByComponentType(MixerHandle, uint32_t, MixerLine*) override { return MMSYSERR_INVALHANDLE; }
    uint32_t sourceLine(MixerHandle, uint32_t, uint32_t, MixerLine*) override { return MMSYSERR_INVALHANDLE; }
    uint32_t lineControlByType(MixerHandle, uint32_t, uint32_t, uint32_t*) override {
        return MMSYSERR_INVALHANDLE;
    }
    uint32_t getControlValues(MixerHandle, uint32_t, uint32_t, uint32_t*) override {
        return MMSYSERR_INVALHANDLE;
    }
    uint32_t setControlValues(MixerHandle, uint32_t, uint32_t, const uint32_t*) override {
        return MMSYSERR_INVALHANDLE;
    }
    uint32_t close(MixerHandle) override { return MMSYSERR_INVALHANDLE; }
};

class NullDesktop : public Desktop {
public:
    // False means that the tick is unknown; *tick is not written and must not be taken as an input
    // time.
    bool lastInputTick(uint32_t*) override { return false; }
    WindowHandle findWindow(const char*) override { return 0; }
    bool showWindow(WindowHandle, int32_t) override { return false; }
    // Zero is the only answer, so it can't be told from a previous value of 0.
    int32_t setWindowLong(WindowHandle, int32_t, int32_t) override { return 0; }
    bool setWindowPos(WindowHandle, WindowHandle, int32_t, int32_t, int32_t, int32_t, uint32_t) override {
        return false;
    }
    bool moveWindow(WindowHandle, int32_t, int32_t, int32_t, int32_t, bool) override { return false; }
    WindowHandle setParent(WindowHandle, WindowHandle) override { return 0; }
};

class NullGateway : public Gateway {
public:
    // The null pointer is the failure signal; test it before using the session.
    std::unique_ptr<GatewaySession> openSession() override { return nullptr; }
    // The vector is not cleared, so entries from an earlier call survive a false result.
    bool hostAddresses(std::vector<std::string>*) override { return false; }
    // Constant: two draws are always equal, so nothing that needs distinct values can rest on it.
    int32_t randomValue() override { return 0; }
};

}  // namespace sonorix::platform
