# speexdsp compiled from Debian's source package into a static, position-
# independent archive, for both platforms: Debian ships no mingw build, and
# its libspeexdsp.a is not position-independent, so it cannot go into
# libsonorix.so. scripts/fetch-speexdsp-source.sh unpacks the source.
set(SONORIX_SPEEXDSP_SOURCE ${PROJECT_SOURCE_DIR}/out/speexdsp/src CACHE PATH
    "Unpacked upstream tarball of Debian's speexdsp source package")
if(NOT EXISTS ${SONORIX_SPEEXDSP_SOURCE}/libspeexdsp/mdf.c)
  message(FATAL_ERROR "speexdsp source not found in ${SONORIX_SPEEXDSP_SOURCE}: "
                      "run scripts/fetch-speexdsp-source.sh first")
endif()

# The files of libspeexdsp for the floating-point configuration with the
# smallft transform (what Debian's build compiles on amd64).
set(_spx ${SONORIX_SPEEXDSP_SOURCE}/libspeexdsp)
set(_spx_files
  ${_spx}/preprocess.c ${_spx}/jitter.c ${_spx}/mdf.c ${_spx}/fftwrap.c ${_spx}/filterbank.c
  ${_spx}/resample.c ${_spx}/buffer.c ${_spx}/scal.c ${_spx}/smallft.c)
# Objects, not an archive: they go into the core's archive beside
# enhance/speex_warning.cpp, which they call back.
add_library(sonorix_speexdsp OBJECT ${_spx_files})
target_include_directories(sonorix_speexdsp
  PRIVATE ${PROJECT_SOURCE_DIR}/cmake/speexdsp ${PROJECT_SOURCE_DIR}
  PUBLIC ${SONORIX_SPEEXDSP_SOURCE}/include ${PROJECT_SOURCE_DIR}/cmake/speexdsp/include)
target_compile_definitions(sonorix_speexdsp PRIVATE HAVE_CONFIG_H)
set_target_properties(sonorix_speexdsp PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Upstream code: built as it is, its warnings are not ours to fix. Same
# optimisation as Debian's build of it.
set_source_files_properties(${_spx_files} PROPERTIES COMPILE_OPTIONS "-w;-O2")
