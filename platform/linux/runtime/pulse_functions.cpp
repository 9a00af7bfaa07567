// libpulse, loaded at run time (see runtime_library.h).
#include <pulse/pulseaudio.h>

#define SONORIX_LIBRARY_FUNCTIONS "platform/linux/runtime/pulse_functions.inc"
#define SONORIX_LIBRARY_SONAME "libpulse.so.0"
#define SONORIX_LIBRARY_CHECK pulseAvailable
#include "platform/linux/runtime/runtime_functions.h"
