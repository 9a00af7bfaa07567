# Windows cross build: static runtime, the Windows JNI machine header, and
# speexdsp compiled from Debian's source package (Debian ships no mingw
# build of it). Included by the top-level CMakeLists.txt when WIN32.

# One self-contained DLL: libstdc++, libgcc and winpthread linked in.
add_link_options(-static -static-libgcc -static-libstdc++)

# jni.h from the JDK, jni_md.h of our own (dllexport, Win64 types).
target_include_directories(sonorix_jni INTERFACE
  ${PROJECT_SOURCE_DIR}/platform/win32/jni ${JAVA_HOME}/include)

set(SONORIX_SPEEXDSP_SOURCE ${PROJECT_SOURCE_DIR}/out/speexdsp/src CACHE PATH
    "Unpacked upstream tarball of Debian's speexdsp source package")
if(NOT EXISTS ${SONORIX_SPEEXDSP_SOURCE}/libspeexdsp/mdf.c)
  message(FATAL_ERROR "speexdsp source not found in ${SONORIX_SPEEXDSP_SOURCE}: "
                      "run scripts/fetch-speexdsp-source.sh first")
endif()

# The files of libspeexdsp for the floating-point configuration with the
# smallft transform (what Debian's build compiles on amd64).
set(_spx ${SONORIX_SPEEXDSP_SOURCE}/libspeexdsp)
add_library(sonorix_speexdsp STATIC
  ${_spx}/preprocess.c ${_spx}/jitter.c ${_spx}/mdf.c ${_spx}/fftwrap.c ${_spx}/filterbank.c
  ${_spx}/resample.c ${_spx}/buffer.c ${_spx}/scal.c ${_spx}/smallft.c)
target_include_directories(sonorix_speexdsp
  PRIVATE ${PROJECT_SOURCE_DIR}/cmake/win/speexdsp ${PROJECT_SOURCE_DIR}
  PUBLIC ${SONORIX_SPEEXDSP_SOURCE}/include)
target_compile_definitions(sonorix_speexdsp PRIVATE HAVE_CONFIG_H)
# Upstream code: built as it is, its warnings are not ours to fix. Same
# optimisation as Debian's build of it.
set_source_files_properties(
  ${_spx}/preprocess.c ${_spx}/jitter.c ${_spx}/mdf.c ${_spx}/fftwrap.c ${_spx}/filterbank.c
  ${_spx}/resample.c ${_spx}/buffer.c ${_spx}/scal.c ${_spx}/smallft.c
  PROPERTIES COMPILE_OPTIONS "-w;-O2")
# The core links speexdsp by the name the Linux build's pkg-config gives it.
add_library(PkgConfig::SPEEXDSP ALIAS sonorix_speexdsp)
