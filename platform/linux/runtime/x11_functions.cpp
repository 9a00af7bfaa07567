// libX11, loaded at run time (see runtime_library.h).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#define SONORIX_LIBRARY_FUNCTIONS "platform/linux/runtime/x11_functions.inc"
#define SONORIX_LIBRARY_SONAME "libX11.so.6"
#define SONORIX_LIBRARY_CHECK x11Available
#include "platform/linux/runtime/runtime_functions.h"
