# The Java side: sonorix.jar holding voxlane.Sonorix, and the native header
# generated from it so that a Java signature and its C++ definition cannot
# drift apart.
if(NOT DEFINED ENV{JAVA_HOME})
  find_program(SONORIX_JAVAC javac REQUIRED)
  file(REAL_PATH ${SONORIX_JAVAC} _javac_real)
  get_filename_component(_java_bin ${_javac_real} DIRECTORY)
  get_filename_component(_java_home ${_java_bin} DIRECTORY)
  set(ENV{JAVA_HOME} ${_java_home})
endif()
set(JAVA_HOME $ENV{JAVA_HOME})

find_package(Java 11 REQUIRED COMPONENTS Development Runtime)
include(UseJava)

file(GLOB_RECURSE SONORIX_CLI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/java/src/voxlane/cli/*.java)
file(GLOB_RECURSE SONORIX_AUDIO_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/java/src/voxlane/audio/*.java)
# The tool's release number, from the project's version; beside the other
# Java sources the build makes, so that the one jar's sources hold it too.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/java/Release.java.in ${SONORIX_GENERATED_JAVA_DIR}/voxlane/cli/Release.java @ONLY)
list(APPEND SONORIX_CLI_SOURCES ${SONORIX_GENERATED_JAVA_DIR}/voxlane/cli/Release.java)
set(CMAKE_JAVA_COMPILE_FLAGS -encoding UTF-8 -Xlint:all -Werror)
add_jar(sonorix_jar
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/java/src/voxlane/Sonorix.java
          ${CMAKE_CURRENT_SOURCE_DIR}/java/src/voxlane/NativeLoader.java ${SONORIX_AUDIO_SOURCES}
          ${SONORIX_CODES_JAVA} ${SONORIX_CLI_SOURCES}
  OUTPUT_NAME sonorix
  GENERATE_NATIVE_HEADERS sonorix_jni_generated DESTINATION ${CMAKE_BINARY_DIR}/jni)

# JNI headers only: the library never links against the JVM.
add_library(sonorix_jni INTERFACE)
target_link_libraries(sonorix_jni INTERFACE sonorix_jni_generated)
if(NOT WIN32)
  target_include_directories(sonorix_jni INTERFACE ${JAVA_HOME}/include ${JAVA_HOME}/include/linux)
endif()
