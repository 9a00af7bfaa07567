// The Windows headers for the backend. Include the seam headers first: the
// SDK defines many of the seam's constant names (WHDR_DONE, WAIT_TIMEOUT,
// MMSYSERR_NOERROR, ...) as macros, so after this header the backend uses
// the SDK spellings, which have the same values (win32_checks.cpp).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>
