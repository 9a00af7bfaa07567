#include "platform/backend.h"

#include <atomic>

namespace sonorix::platform {

namespace {
// Constant-initialised: no constructor runs at load.
std::atomic<const Backend*> g_installed{nullptr};
}  // namespace

const Backend& backend() {
    const Backend* b = g_installed.load(std::memory_order_acquire);
    return b ? *b : nativeBackend();
}

void installBackend(const Backend* b) { g_installed.store(b, std::memory_order_release); }

}  // namespace sonorix::platform
