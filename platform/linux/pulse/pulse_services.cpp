// The sound services of the Linux backend: wave input, wave output and the
// mixer over the PulseAudio client library.
#include "platform/linux/linux_services.h"
#include "platform/linux/pulse/pulse_mixer.h"
#include "platform/linux/pulse/pulse_wave.h"

namespace sonorix::platform::lnx {

WaveIn* makeWaveIn() { return new pulse::PulseWaveIn; }
WaveOut* makeWaveOut() { return new pulse::PulseWaveOut; }
Mixer* makeMixer() { return new pulse::PulseMixer; }

}  // namespace sonorix::platform::lnx
