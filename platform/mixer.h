// Mixer driver model for the volume check: mixers with destination lines,
// source lines below them, and volume controls on lines.
#pragma once

#include <cstdint>

namespace sonorix::platform {

using MixerHandle = void*;

constexpr uint32_t MIXER_OBJECTF_MIXER = 0x00000000u;
constexpr uint32_t MIXER_OBJECTF_WAVEOUT = 0x10000000u;
constexpr uint32_t MIXER_OBJECTF_WAVEIN = 0x20000000u;
constexpr uint32_t MIXER_OBJECTF_HMIXER = 0x80000000u;

constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_LINE = 0x1002;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x1008;
constexpr uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001u;

constexpr uint32_t MIXERR_INVALLINE = 1024;
constexpr uint32_t MIXERR_INVALCONTROL = 1025;

struct MixerLine {
    uint32_t dwDestination;
    uint32_t dwSource;
    uint32_t dwLineID;
    uint32_t dwComponentType;
    uint32_t cChannels;
    uint32_t cConnections;
};

class Mixer {
public:
    virtual ~Mixer() = default;
    virtual uint32_t numDevs() = 0;
    // flags: MIXER_OBJECTF_MIXER (id is a mixer index), _WAVEOUT or _WAVEIN
    // (id is a wave device index and that device's mixer is opened).
    virtual uint32_t open(MixerHandle* out, uint32_t id, uint32_t flags) = 0;
    virtual uint32_t devCaps(MixerHandle h) = 0;
    // First destination line of the component type.
    virtual uint32_t lineByComponentType(MixerHandle h, uint32_t componentType, MixerLine* line) = 0;
    // Source line `source` of destination `destination`.
    virtual uint32_t sourceLine(MixerHandle h, uint32_t destination, uint32_t source, MixerLine* line) = 0;
    virtual uint32_t lineControlByType(MixerHandle h, uint32_t lineId, uint32_t controlType,
                                       uint32_t* controlId) = 0;
    // channels values, one per channel; channels 1 asks for one uniform value.
    virtual uint32_t getControlValues(MixerHandle h, uint32_t controlId, uint32_t channels,
                                      uint32_t* values) = 0;
    virtual uint32_t setControlValues(MixerHandle h, uint32_t controlId, uint32_t channels,
                                      const uint32_t* values) = 0;
    virtual uint32_t close(MixerHandle h) = 0;
};

}  // namespace sonorix::platform
