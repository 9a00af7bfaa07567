// One audio buffer and the wave header that lends it to the driver.
// Recorders keep a ring of 40, players a ring of 90, inline in the record,
// so a block never moves while the driver holds it.
#pragma once

#include <cstring>

#include "platform/wave.h"

namespace sonorix {

constexpr int kWaveBlockBytes = 4128;

struct WaveBlock {
    char data[kWaveBlockBytes];
    platform::WaveHeader header;

    // Frees the block: zeroes the header and points it at data. Leaves data.
    void reset() noexcept {
        std::memset(&header, 0, sizeof header);
        header.lpData = data;
    }
};

}  // namespace sonorix
