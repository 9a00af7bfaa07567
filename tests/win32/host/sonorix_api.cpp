/*
 * Opens the library under test and fills an Api with the address of each method in
 * SONORIX_METHODS. The same list yields the export names and the lookups, so the two cannot drift
 * apart. The library handle is not closed, which keeps the stored pointers valid while the groups
 * run.
 */
#include "sonorix_api.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

namespace {
const char* const kNames[] = {
#define SONORIX_NAME(R, name, ...) "Java_voxlane_Sonorix_" #name,
    SONORIX_METHODS(SONORIX_NAME)
#undef SONORIX_NAME
};
static_assert(sizeof kNames / sizeof kNames[0] == kMethodCount);
}  // namespace

const char* const* methodNames() { return kNames; }

bool loadApi(const std::string& path, Api* api, std::string* error) {
#ifdef _WIN32
    HMODULE lib = LoadLibraryA(path.c_str());
    if (lib == nullptr) {
        *error = "LoadLibrary failed, error " + std::to_string(GetLastError());
        return false;
    }
    auto find = [&](const char* n) { return reinterpret_cast<void*>(GetProcAddress(lib, n)); };
#else
    // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a check.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        *error = std::string("dlopen failed: ") + dlerror();
        return false;
    }
    auto find = [&](const char* n) { return dlsym(lib, n); };
#endif
    bool ok = true;
// A missing export does not stop the loop: its pointer becomes null, its name is appended after a
// space, and the remaining rows are still resolved, so one run reports all the gaps.
#define SONORIX_RESOLVE(R, name, ...)                                                     \
    {                                                                                     \
        void* p = find("Java_voxlane_Sonorix_" #name);                                    \
        if (p == nullptr) {                                                               \
            *error += " missing Java_voxlane_Sonorix_" #name;                             \
            ok = false;                                                                   \
        }                                                                                 \
        api->name = reinterpret_cast<decltype(api->name)>(p);                             \
    }
    SONORIX_METHODS(SONORIX_RESOLVE)
#undef SONORIX_RESOLVE
    return ok;
}

}  // namespace host
