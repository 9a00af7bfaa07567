// Simulated mixer service for tests: scripted mixers reached by mixer index
// or through the wave device they belong to, destination lines with source
// lines below them, volume controls holding one value per channel, and
// failures or faults (exceptions) injectable per operation.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/mixer.h"

namespace sonorix::sim {

class SimMixer : public platform::Mixer {
public:
    enum class Op { NumDevs, Open, DevCaps, LineByType, SourceLine, LineControl, GetValues, SetValues, Close };
    static constexpr int kAnyMixer = -1;

    // ---- Script -----------------------------------------------------------
    // A new mixer; returns its mixer index (0, 1, ...).
    int addMixer();
    // Wave-output / wave-input device `waveId` belongs to mixer `mixerIndex`.
    void mapWaveOut(uint32_t waveId, int mixerIndex);
    void mapWaveIn(uint32_t waveId, int mixerIndex);
    // A destination line of mixer `mixerIndex`; returns its line id.
    uint32_t addDestination(int mixerIndex, uint32_t componentType, uint32_t channels);
    // A source line below destination line `destinationLineId`; returns its line id.
    uint32_t addSource(uint32_t destinationLineId, uint32_t componentType, uint32_t channels);
    // A volume control on line `lineId` with one value per channel of the
    // line (a single value is copied to every channel); returns its control id.
    uint32_t addVolume(uint32_t lineId, std::vector<uint32_t> values);

    // ---- Inspection -------------------------------------------------------
    std::vector<uint32_t> values(uint32_t controlId);
    void setValues(uint32_t controlId, std::vector<uint32_t> values);
    // Successful writes to any control since the last reset.
    int writes();
    // Mixer handles opened and not closed yet.
    int openHandles();
    // Calls of an operation since the last reset.
    int calls(Op op);

    // ---- Faults -----------------------------------------------------------
    // Operation `op` on mixer `mixerIndex` (kAnyMixer: every mixer) answers
    // `result` instead of working; 0 clears the failure. For NumDevs and
    // Open the mixer is the one the call would reach.
    void fail(Op op, uint32_t result, int mixerIndex = kAnyMixer);
    // Operation `op` throws instead of working (a faulting driver).
    void fault(Op op, int mixerIndex = kAnyMixer, bool on = true);

    // Back to the state of a fresh simulation: no mixers, no faults.
    void reset();

    // ---- platform::Mixer --------------------------------------------------
    uint32_t numDevs() override;
    uint32_t open(platform::MixerHandle* out, uint32_t id, uint32_t flags) override;
    uint32_t devCaps(platform::MixerHandle h) override;
    uint32_t lineByComponentType(platform::MixerHandle h, uint32_t componentType,
                                 platform::MixerLine* line) override;
    uint32_t sourceLine(platform::MixerHandle h, uint32_t destination, uint32_t source,
                        platform::MixerLine* line) override;
    uint32_t lineControlByType(platform::MixerHandle h, uint32_t lineId, uint32_t controlType,
                               uint32_t* controlId) override;
    uint32_t getControlValues(platform::MixerHandle h, uint32_t controlId, uint32_t channels,
                              uint32_t* values) override;
    uint32_t setControlValues(platform::MixerHandle h, uint32_t controlId, uint32_t channels,
                              const uint32_t* values) override;
    uint32_t close(platform::MixerHandle h) override;

private:
    struct Line {
        int mixer;
        uint32_t destination;  // index of its destination within the mixer
        uint32_t source;       // index below the destination; unused for destinations
        bool isSource;
        uint32_t componentType;
        uint32_t channels;
        std::vector<uint32_t> sources;  // line ids, destinations only
        int64_t volumeControl = -1;
    };
    struct Control {
        int mixer;
        std::vector<uint32_t> values;
    };

    // Throws or answers the injected failure of op on mixer m; 0 to go on.
    uint32_t injected(Op op, int m);
    int mixerOf(platform::MixerHandle h);  // -1 for a handle not open
    void fillLine(uint32_t lineId, platform::MixerLine* line);

    std::recursive_mutex m_;
    int mixers_ = 0;
    std::map<uint32_t, int> waveOutMixer_, waveInMixer_;
    std::vector<std::vector<uint32_t>> destinations_;  // per mixer: destination line ids
    std::map<uint32_t, Line> lines_;
    std::map<uint32_t, Control> controls_;
    std::map<uintptr_t, int> handles_;  // open handle -> mixer index
    uintptr_t nextHandle_ = 0x1000;
    uint32_t nextLineId_ = 100;
    uint32_t nextControlId_ = 1;
    std::map<std::pair<Op, int>, uint32_t> failures_;
    std::map<std::pair<Op, int>, bool> faults_;
    std::map<Op, int> calls_;
    int writes_ = 0;
};

}  // namespace sonorix::sim
