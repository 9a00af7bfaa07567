// libFuzzer entry: every input is one program of native calls and driver
// faults (fuzz_program.h). Set SONORIX_FUZZ_TRACE=1 to print the calls.
#include <cstdlib>

#include "tests/fuzz/fuzz_program.h"

namespace {
sonorix::fuzz::Options g_options;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* t = std::getenv("SONORIX_FUZZ_TRACE");
    g_options.trace = t && *t && *t != '0';
    sonorix::fuzz::initOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sonorix::fuzz::runProgram(data, size, g_options);
    return 0;
}
