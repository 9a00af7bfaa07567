# Windows cross build: static runtime and the Windows JNI machine header.
# Included by the top-level CMakeLists.txt when WIN32.

# One self-contained DLL: libstdc++, libgcc and winpthread linked in.
add_link_options(-static -static-libgcc -static-libstdc++)

# jni.h from the JDK, jni_md.h of our own (dllexport, Win64 types).
target_include_directories(sonorix_jni INTERFACE
  ${PROJECT_SOURCE_DIR}/platform/win32/jni ${JAVA_HOME}/include)
