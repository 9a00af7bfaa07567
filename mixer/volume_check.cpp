/*
 * Reads mixer and output device levels and rewrites those that are extreme. The playback and
 * recording passes go through a CMixer for each device and line type, while the last pass opens
 * mixers and wave outputs directly through scoped handles. Work on a device runs inside step, so
 * an exception there ends only that piece of work. The headset guess stands apart and only reads
 * device names.
 */
#include "mixer/volume_check.h"

#include <cstring>

#include "mixer/CMixer.h"
#include "mixer/mixer_handle.h"
#include "platform/backend.h"

namespace sonorix {

using namespace platform;

namespace {

constexpr uint32_t kLowPercent = 7;      // this or less goes to kMiddlePercent
constexpr uint32_t kHighPercent = 96;    // this or more (recording) goes to kRecordPercent
constexpr int32_t kMiddlePercent = 50;
constexpr int32_t kRecordPercent = 76;
// The highest level that levelToPercent still calls 7: 5242 * 100 / 65535 gives 7, while 5243
// gives 8. The raw-level steps thus agree with kLowPercent.
constexpr uint32_t kLowLevel = 5242;     // 8 % of full scale
constexpr uint32_t kHalfLevel = 32767;
constexpr uint32_t kMaxChannels = 32;
constexpr uint32_t kMaxVolumeDevices = 15;

// One step of a pass: a fault inside it is caught and the pass goes on.
template <class F>
void step(F&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

// A device count, 0 when asking for it faults.
template <class F>
uint32_t count(F&& numDevs) noexcept {
    try {
        return numDevs();
    } catch (...) {
        // Zero ends the caller's device loop at once.
        return 0;
    }
}

// Level 0 is not low, so a muted master or output stays muted.
bool isLow(uint32_t level) { return level >= 1 && level <= kLowLevel; }

void fixPlaybackLevels() {
    const uint32_t n = count([] { return waveOut().numDevs(); });
    for (uint32_t i = 0; i < n; ++i) {
        step([i] {
            CMixer m(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, int32_t(i), 1);
            // A CMixer that is not ready reads 0 and passes this test, but setPercent then does
            // nothing. Writing 50 stores 32767, which reads back as 49, so a repeated check leaves
            // it alone.
            if (m.getPercent() <= kLowPercent) m.setPercent(kMiddlePercent);
        });
    }
}

void fixRecordingLevels() {
    constexpr uint32_t kTypes[] = {MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
                                   MIXERLINE_COMPONENTTYPE_SRC_LINE};
    const uint32_t n = count([] { return waveIn().numDevs(); });
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t type : kTypes) {
            step([i, type] {
                CMixer m(type, int32_t(i), 0);
                if (m.getPercent() <= kLowPercent) {
                    m.setPercent(kMiddlePercent);
                } else if (m.getPercent() >= kHighPercent) {  // an unknown level (65535) counts here
                    // A level of 0 reads as 65535, so a silent recording line is set to 76 here,
                    // not to 50. The level written, 49806, reads back as 75, below kHighPercent.
                    m.setPercent(kRecordPercent);
                }
            });
        }
    }
}

void fixMasterAndDeviceVolumes() {
    // 16-bit stereo at 22000 frames a second: 4 bytes a frame give the 88000 bytes a second.
    const WaveFormat probe{WAVE_FORMAT_PCM, 2, 22000, 88000, 4, 16, 0};
    // The count is asked again before each device, so the loop follows a device list that shrinks
    // during the pass.
    for (uint32_t i = 0; i < kMaxVolumeDevices && i < count([] { return waveOut().numDevs(); }); ++i) {
        step([i] { fixMasterLevel(i); });
        step([i] { fixMasterLevelUniform(i); });
        step([i, &probe] {
            detail::ScopedWaveOut out;
            if (out.open(i, probe)) fixOutputVolume(out.get());
        });
    }
}

// The speakers destination of an open mixer and its volume control.
bool speakersVolume(MixerHandle h, MixerLine* line, uint32_t* controlId) {
    return mixer().lineByComponentType(h, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, line) == MMSYSERR_NOERROR &&
           mixer().lineControlByType(h, line->dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, controlId) ==
               MMSYSERR_NOERROR;
}

}  // namespace

void checkVolume() {
    fixPlaybackLevels();
    fixRecordingLevels();
    fixMasterAndDeviceVolumes();
}

void fixMasterLevel(uint32_t mixerIndex) {
    // The caller's index counts wave outputs, which may outnumber the mixers.
    if (mixerIndex >= mixer().numDevs()) return;
    detail::ScopedMixer mx;
    if (mx.open(mixerIndex, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR) return;
    MixerLine line{};
    uint32_t control = 0;
    if (!speakersVolume(mx.get(), &line, &control)) return;
    const uint32_t channels = line.cChannels < kMaxChannels ? line.cChannels : kMaxChannels;
    uint32_t values[kMaxChannels] = {};
    if (mixer().getControlValues(mx.get(), control, channels, values) != MMSYSERR_NOERROR) return;
    values[0] = 65535;  // stays unknown when the second read fails
    (void)mixer().getControlValues(mx.get(), control, channels, values);
    if (isLow(values[0])) {
        // The other channels are written back with the values just read.
        values[0] = kHalfLevel;
        (void)mixer().setControlValues(mx.get(), control, channels, values);
    }
}

void fixMasterLevelUniform(uint32_t mixerIndex) {
    if (mixer().numDevs() == 0) return;
    detail::ScopedMixer mx;
    if (mx.open(mixerIndex, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR) return;
    if (mixer().devCaps(mx.get()) != MMSYSERR_NOERROR) return;
    MixerLine line{};
    uint32_t control = 0;
    if (!speakersVolume(mx.get(), &line, &control)) return;
    uint32_t v = 65535;
    if (mixer().getControlValues(mx.get(), control, 1, &v) != MMSYSERR_NOERROR) return;
    if (isLow(v)) {
        const uint32_t half = kHalfLevel;
        (void)mixer().setControlValues(mx.get(), control, 1, &half);
    }
}

void fixOutputVolume(WaveHandle handle) {
    uint32_t support = 0;
    if (waveOut().devSupport(handle, &support) != MMSYSERR_NOERROR || (support & WAVECAPS_LRVOLUME) == 0) return;
    uint32_t volume = 0;
    if (waveOut().getVolume(handle, &volume) != MMSYSERR_NOERROR) return;
    const uint32_t left = volume & 0xFFFFu;
    const uint32_t right = volume >> 16;
    uint32_t tested = 0;
    uint32_t wanted = 0;
    // Equal channels are raised together: 0x10001000 holds 4096 on both sides and becomes
    // 0x7FFF7FFF. With one side at 0 only the other is raised: 0x10000000 becomes 0x7FFF0000.
    if (left == right) {
        tested = left;
        wanted = (kHalfLevel << 16) | kHalfLevel;
    } else if (left == 0) {
        tested = right;
        wanted = kHalfLevel << 16;
    } else if (right == 0) {
        tested = left;
        wanted = kHalfLevel;
    } else {
        return;  // both channels set and different: a balance the user chose
    }
    if (isLow(tested)) (void)waveOut().setVolume(handle, wanted);
}

int32_t guessHeadset() {
    try {
        char name[kPnameLen];
        const uint32_t inputs = waveIn().numDevs();
        for (uint32_t id = 0; id < inputs; ++id) {
            // Cleared each round so no text from an earlier device remains; the terminator forced
            // below keeps strstr inside the buffer.
            std::memset(name, 0, sizeof name);
            // A failing device is passed over; outputs are asked only when no input answers.
            if (waveIn().devCapsA(id, name) != MMSYSERR_NOERROR) continue;
            name[kPnameLen - 1] = '\0';
            return std::strstr(name, "head") ? 1 : 0;
        }
        const uint32_t outputs = waveOut().numDevs();
        for (uint32_t id = 0; id < outputs; ++id) {
            std::memset(name, 0, sizeof name);
            if (waveOut().devCapsA(id, name) != MMSYSERR_NOERROR) continue;
            name[kPnameLen - 1] = '\0';
            return std::strstr(name, "head") ? 1 : 0;
        }
        return -1;
    } catch (...) {
        return -1;
    }
}

}  // namespace sonorix
