/* speexdsp's integer types, which its configure step would write. */
#ifndef SONORIX_SPEEXDSP_CONFIG_TYPES_H
#define SONORIX_SPEEXDSP_CONFIG_TYPES_H
#include <stdint.h>
typedef int16_t spx_int16_t;
typedef uint16_t spx_uint16_t;
typedef int32_t spx_int32_t;
typedef uint32_t spx_uint32_t;
#endif
