// Process-wide settings set from Java. Each is one whole value, read and
// written without a lock; the audio paths pick up a change at their next
// read. They are constant-initialised and never reset while loaded.
#pragma once

#include <atomic>
#include <cstdint>

namespace sonorix {

struct Settings {
    std::atomic<int32_t> logLevel{1};
    std::atomic<int32_t> jitterSize{3};
    std::atomic<int32_t> speedUp{1};
    std::atomic<bool> useCommunicationDevice{true};
    std::atomic<int32_t> priorityClass{-1};
};

extern Settings g_settings;

constexpr int32_t kInterfaceVersion = 30;

}  // namespace sonorix
