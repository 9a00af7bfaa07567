// Defines the trampolines of one run-time loaded library. Before including,
// define SONORIX_LIBRARY_FUNCTIONS (the generated .inc file's name),
// SONORIX_LIBRARY_SONAME and SONORIX_LIBRARY_CHECK (the name of the
// availability function to define), after the library's own headers: a
// trampoline whose signature differs from the header's is a compile error
// (two C functions of one name).
#include "platform/linux/runtime/runtime_library.h"

namespace {

enum : size_t {
#define X(result, name, params, args, failure) k_##name,
#include SONORIX_LIBRARY_FUNCTIONS
#undef X
    kFunctionCount
};

constexpr const char* kFunctionNames[] = {
#define X(result, name, params, args, failure) #name,
#include SONORIX_LIBRARY_FUNCTIONS
#undef X
};

void* g_functions[kFunctionCount];
constinit sonorix::platform::lnx::RuntimeLibrary g_library(SONORIX_LIBRARY_SONAME, kFunctionNames, g_functions,
                                                             kFunctionCount);

}  // namespace

extern "C" {
#define X(result, name, params, args, failure)                          \
    result name params {                                                \
        void* f = g_library.function(k_##name);                         \
        if (f == nullptr) return failure;                               \
        return reinterpret_cast<decltype(&::name)>(f) args;             \
    }
#include SONORIX_LIBRARY_FUNCTIONS
#undef X
}

namespace sonorix::platform::lnx {
bool SONORIX_LIBRARY_CHECK() noexcept { return g_library.available(); }
}  // namespace sonorix::platform::lnx
