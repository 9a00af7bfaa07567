#include "mixer/volume_check.h"

namespace sonorix {

void checkVolume() {}
int32_t guessHeadset() { return -1; }

}  // namespace sonorix
