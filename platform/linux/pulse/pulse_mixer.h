// The mixer over the sound server, shaped like the controls of a volume
// panel. Mixer n is output device n's mixer: its speakers destination and
// the wave source below it both stand for the sink's volume. The mixer of an
// input device has a recording destination with one source line, the
// microphone, or the line input when the source's active port is one; that
// line's volume is the source's volume. Levels run 0..65535 for the
// server's 0..PA_VOLUME_NORM.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/mixer.h"
#include "platform/thread_safety.h"

namespace sonorix::platform::pulse {

class PulseMixer : public Mixer {
public:
    uint32_t numDevs() override;
    uint32_t open(MixerHandle* out, uint32_t id, uint32_t flags) override;
    uint32_t devCaps(MixerHandle h) override;
    uint32_t lineByComponentType(MixerHandle h, uint32_t componentType, MixerLine* line) override;
    uint32_t sourceLine(MixerHandle h, uint32_t destination, uint32_t source, MixerLine* line) override;
    uint32_t lineControlByType(MixerHandle h, uint32_t lineId, uint32_t controlType, uint32_t* controlId) override;
    uint32_t getControlValues(MixerHandle h, uint32_t controlId, uint32_t channels, uint32_t* values) override;
    uint32_t setControlValues(MixerHandle h, uint32_t controlId, uint32_t channels, const uint32_t* values) override;
    uint32_t close(MixerHandle h) override;

    // Line and control identifiers.
    static constexpr uint32_t kDestinationLine = 0xFFFF0000u;
    static constexpr uint32_t kSourceLine = 0x00000000u;
    static constexpr uint32_t kMasterControl = 1;  // speakers destination (sink)
    static constexpr uint32_t kWaveControl = 2;    // wave source (sink)
    static constexpr uint32_t kInputControl = 3;   // microphone / line (source)

private:
    struct Object {
        bool output;
        std::string device;  // the sink or source name
    };
    std::shared_ptr<Object> find(MixerHandle h);

    Mutex mu_;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> map_ SONORIX_GUARDED_BY(mu_);
    uintptr_t next_ SONORIX_GUARDED_BY(mu_) = 0;
};

}  // namespace sonorix::platform::pulse
