/*
 * Finds a line's volume control once, at construction, then reads and writes its level as a
 * percentage. The search leaves channels, controlId and ready for the getter and setter; both
 * return early until ready is true, and each reopens the mixer with the same device index and
 * direction flags.
 */
#include "mixer/CMixer.h"

#include <algorithm>

#include "mixer/mixer_handle.h"
#include "platform/backend.h"

namespace sonorix {

using namespace platform;

namespace {

// Values read per call: more than any real line has; a driver reporting more
// channels is read with this many.
constexpr uint32_t kMaxChannels = 32;
// Source lines searched below a destination.
constexpr uint32_t kMaxSources = 30;

uint32_t readCount(int32_t channels) {
    return uint32_t(std::clamp<int32_t>(channels, 0, int32_t(kMaxChannels)));
}

}  // namespace

uint32_t levelToPercent(uint32_t level) {
    // A level of 0 shares the answer 65535 with an unreadable one, so a caller's test for a low
    // percentage skips it. Levels 1 to 655 give 0, and 32767 gives 49.
    if (level < 1 || level > 65535) return 65535;
    return level * 100 / 65535;
}

uint32_t percentToLevel(int32_t percent) {
    if (percent <= 0) return 65535;
    if (percent > 100) return 100;
    return uint32_t(percent) * 65535 / 100;
}

CMixer::CMixer(uint32_t componentType, int32_t mixerId_, int32_t direction_)
    : mixerId(mixerId_), direction(direction_) {
    (void)find(componentType);
}

namespace {

uint32_t openFlags(int32_t direction) { return direction == 1 ? MIXER_OBJECTF_WAVEOUT : MIXER_OBJECTF_WAVEIN; }

}  // namespace

int32_t CMixer::find(uint32_t componentType) {
    detail::ScopedMixer mx;
    uint32_t r = mx.open(uint32_t(mixerId), openFlags(direction));
    if (r != MMSYSERR_NOERROR) return int32_t(r);

    MixerLine dest{};
    r = mixer().lineByComponentType(
        mx.get(), direction == 1 ? MIXERLINE_COMPONENTTYPE_DST_SPEAKERS : MIXERLINE_COMPONENTTYPE_DST_WAVEIN,
        &dest);
    if (r != MMSYSERR_NOERROR) return int32_t(r);

    const uint32_t sources = std::min(dest.cConnections, kMaxSources);
    // The first source of the wanted type ends the search, even without a volume control; one that
    // fails to answer is skipped.
    for (uint32_t s = 0; s < sources; ++s) {
        MixerLine src{};
        r = mixer().sourceLine(mx.get(), dest.dwDestination, s, &src);
        if (r != MMSYSERR_NOERROR || src.dwComponentType != componentType) continue;
        channels = int32_t(std::min<uint32_t>(src.cChannels, INT32_MAX));
        uint32_t id = 0;
        r = mixer().lineControlByType(mx.get(), src.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &id);
        if (r == MMSYSERR_NOERROR) controlId = int32_t(id);
        break;
    }
    ready = true;
    return int32_t(r);
}

uint32_t CMixer::getPercent() {
    if (!ready) return 0;
    detail::ScopedMixer mx;
    if (mx.open(uint32_t(mixerId), openFlags(direction)) != MMSYSERR_NOERROR) return 0;
    // Zeros stay in place when the read fails, and levelToPercent turns them into 65535.
    uint32_t values[kMaxChannels] = {};
    (void)mixer().getControlValues(mx.get(), uint32_t(controlId), readCount(channels), values);
    return levelToPercent(values[0]);
}

void CMixer::setPercent(int32_t percent) {
    if (!ready) return;
    detail::ScopedMixer mx;
    if (mx.open(uint32_t(mixerId), openFlags(direction)) != MMSYSERR_NOERROR) return;
    // Clamping comes first because percentToLevel answers 65535, full scale, for 0; here 0 becomes
    // 1 percent, level 655.
    const uint32_t level = percentToLevel(std::clamp<int32_t>(percent, 1, 100));
    (void)mixer().setControlValues(mx.get(), uint32_t(controlId), 1, &level);
}

}  // namespace sonorix
