// One volume control of one mixer line, found by the line's component type
// below the speakers destination (direction 1) or the recording destination
// (any other direction) of a wave device's mixer. The object holds no handle
// between calls: every operation opens and closes the mixer itself.
#pragma once

#include <cstdint>

namespace sonorix {

// Level 1..65535 as a percentage 0..100 (toward zero); 65535 (unknown) for
// 0 or anything out of range.
uint32_t levelToPercent(uint32_t level);
// Percent 1..100 as a level (toward zero): 50 gives 32767, 76 gives 49806.
// 0 or less gives 65535 and above 100 gives 100; setPercent never asks for those.
uint32_t percentToLevel(int32_t percent);

class CMixer {
public:
    CMixer(uint32_t componentType, int32_t mixerId, int32_t direction);
    virtual ~CMixer() = default;

    // The level as a percentage; 65535 when the level reads 0, is out of
    // range or cannot be read; 0 when not ready or the mixer cannot be opened.
    uint32_t getPercent();
    // Writes the level of `percent` (clamped to 1..100) as one uniform value.
    void setPercent(int32_t percent);

    int32_t mixerId;
    int32_t direction;
    int32_t channels = 0;     // channel count of the line found; 0 when none
    int32_t controlId = -1;   // its volume control; -1 when none was found
    bool ready = false;       // the search has finished (also when it found nothing)

private:
    // The search of construction; answers the last mixer call's result.
    int32_t find(uint32_t componentType);
};

}  // namespace sonorix
