// libXss, the screen-saver extension, loaded at run time (see
// runtime_library.h). It needs libX11, which its loading brings in.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#define SONORIX_LIBRARY_FUNCTIONS "platform/linux/runtime/xss_functions.inc"
#define SONORIX_LIBRARY_SONAME "libXss.so.1"
#define SONORIX_LIBRARY_CHECK screenSaverAvailable
#include "platform/linux/runtime/runtime_functions.h"
