// The volume check and the headset guess.
#pragma once

#include <cstdint>

#include "platform/wave.h"

namespace sonorix {

// Puts extreme mixer and device levels back to middle values in three
// passes: playback wave levels, recording levels, then the speakers master
// and the device volume of the first 15 output devices. Every step is
// guarded on its own; nothing is reported.
void checkVolume();
// 1 the first answering device's name contains "head", 0 it does not, -1 none.
int32_t guessHeadset();

// Steps of the third pass. A speakers master of 1..5242 goes to 32767: the
// per-channel form raises the first channel, the uniform form all of them.
void fixMasterLevel(uint32_t mixerIndex);
void fixMasterLevelUniform(uint32_t mixerIndex);
// A device volume of 1..5242 on an open output device goes to 32767.
void fixOutputVolume(platform::WaveHandle handle);

}  // namespace sonorix
