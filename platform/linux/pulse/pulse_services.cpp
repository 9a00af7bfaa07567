#include "platform/linux/linux_services.h"
#include "platform/portable/null_services.h"

namespace sonorix::platform::lnx {

WaveIn* makeWaveIn() { return new NullWaveIn; }
WaveOut* makeWaveOut() { return new NullWaveOut; }
Mixer* makeMixer() { return new NullMixer; }

}  // namespace sonorix::platform::lnx
