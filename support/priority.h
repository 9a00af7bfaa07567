// The process priority class, asked for by the first read and write of a
// call and dropped when the last device closes.
#pragma once

#include <cstdint>

namespace sonorix {

// Sets the process priority class unless it equals the last one requested.
bool setProcessPriority(int32_t requestedClass);

}  // namespace sonorix
