// The volume check and the headset guess.
#pragma once

#include <cstdint>

namespace sonorix {

// Puts extreme mixer and device levels back to middle values.
void checkVolume();
// 1 the first answering device's name contains "head", 0 it does not, -1 none.
int32_t guessHeadset();

}  // namespace sonorix
