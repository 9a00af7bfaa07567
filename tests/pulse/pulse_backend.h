// What the sound backend suites share: formats, caller-owned blocks and the
// backend objects, one of each per process, as the library holds them.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/linux/pulse/pulse_mixer.h"
#include "platform/linux/pulse/pulse_wave.h"
#include "pulse_probe.h"

namespace probe {

// Describes interleaved 16-bit PCM, two bytes per sample. pcm(8000, 1) gives 16000 bytes per
// second and a 2-byte frame, so a 640-byte block lasts 40 ms.
inline sonorix::platform::WaveFormat pcm(uint32_t rate, uint16_t channels) {
    return sonorix::platform::WaveFormat{sonorix::platform::WAVE_FORMAT_PCM,
                                         channels,
                                         rate,
                                         rate * 2u * channels,
                                         uint16_t(2 * channels),
                                         16,
                                         0};
}

// The header points into the block's own data array, so a Block has to stay where it was built: a
// copy's header would still point at the first one's data. length may be at most 16384, the size
// of that array.
struct Block {
    char data[16384];
    sonorix::platform::WaveHeader h;
    explicit Block(uint32_t length, char fill = 0) {
        std::memset(data, fill, sizeof data);
        std::memset(&h, 0, sizeof h);
        h.lpData = data;
        h.dwBufferLength = length;
    }
};

// Each Block is allocated on its own, so growing the vector moves only the pointers and the header
// addresses given to a driver stay good.
inline std::vector<std::unique_ptr<Block>> blocks(size_t n, uint32_t length, char fill = 0) {
    std::vector<std::unique_ptr<Block>> v;
    for (size_t i = 0; i < n; ++i) v.push_back(std::make_unique<Block>(length, fill));
    return v;
}

inline long ms(Clock::duration d) { return long(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// Built on first use and left undeleted, so no backend destructor runs while the process exits.
inline sonorix::platform::pulse::PulseWaveIn& inp() {
    static auto* w = new sonorix::platform::pulse::PulseWaveIn;
    return *w;
}
inline sonorix::platform::pulse::PulseWaveOut& out() {
    static auto* w = new sonorix::platform::pulse::PulseWaveOut;
    return *w;
}
inline sonorix::platform::pulse::PulseMixer& mix() {
    static auto* m = new sonorix::platform::pulse::PulseMixer;
    return *m;
}

}  // namespace probe
