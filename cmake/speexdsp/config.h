/* speexdsp configuration for both platforms: the same choices as Debian's
   amd64 build (floating point, the smallft transform, SSE/SSE2 in the
   resampler), except that warnings go to functions this library supplies,
   which write them to its diagnostic log. */
#ifndef SONORIX_SPEEXDSP_CONFIG_H
#define SONORIX_SPEEXDSP_CONFIG_H

#define FLOATING_POINT 1
#define USE_SMALLFT 1
#if defined(__x86_64__) || defined(_M_X64)
#define USE_SSE 1
#define USE_SSE2 1
#endif
/* Statically linked into the library: nothing of speexdsp is exported. */
#define EXPORT

#define OVERRIDE_SPEEX_WARNING 1
#define OVERRIDE_SPEEX_WARNING_INT 1

#ifdef __cplusplus
extern "C" {
#endif
void speex_warning(const char *str);
void speex_warning_int(const char *str, int val);
#ifdef __cplusplus
}
#endif

#endif
