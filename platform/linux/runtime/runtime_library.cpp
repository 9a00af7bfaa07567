#include "platform/linux/runtime/runtime_library.h"

#include <dlfcn.h>

namespace sonorix::platform::lnx {

void RuntimeLibrary::load() noexcept {
    std::lock_guard<std::mutex> g(m_);
    if (loaded_.load(std::memory_order_relaxed)) return;
    // Local: the library's symbols stay out of the process's global scope,
    // so ours and another copy loaded by the application cannot mix.
    void* handle = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    bool all = handle != nullptr;
    for (size_t i = 0; all && i < count_; ++i) {
        slots_[i] = dlsym(handle, names_[i]);
        all = slots_[i] != nullptr;
    }
    if (!all) {
        for (size_t i = 0; i < count_; ++i) slots_[i] = nullptr;
        // A library without every function is not used; the handle stays
        // open, harmless, since something else may have it loaded too.
    }
    present_ = all;
    loaded_.store(true, std::memory_order_release);
}

}  // namespace sonorix::platform::lnx
