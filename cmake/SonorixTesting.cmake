# Test helpers. Unit suites are GoogleTest programs linked with the core and
# the simulated backend; real suites link a real backend; Java suites run in
# a real JVM with -Xcheck:jni and fail on any JNI warning.
find_package(GTest REQUIRED)
include(GoogleTest)

set(SONORIX_JUNIT_JAR /usr/share/java/junit-platform-console-standalone.jar CACHE FILEPATH
    "JUnit 5 console launcher")
set(SONORIX_JAVA_TEST_SOURCES "" CACHE INTERNAL "")

# sonorix_gtest(name SOURCES ... [LIBS ...] [LABELS ...] [REAL] [STRICT_WINMM])
#   Without REAL the suite links the simulated backend; with REAL the
#   platform's own backend. STRICT_WINMM registers it a second time as
#   name_strict_winmm, with the simulator in its strict winmm mode (labels
#   unit and tsan: the sanitizer builds run it).
function(sonorix_gtest name)
  cmake_parse_arguments(T "REAL;STRICT_WINMM" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_REAL)
    target_link_libraries(${name} PRIVATE sonorix_edge sonorix_core sonorix_native_backend)
  else()
    target_link_libraries(${name} PRIVATE sonorix_edge sonorix_core sonorix_sim)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
  if(T_STRICT_WINMM)
    sonorix_strict_winmm(${name}_strict_winmm ${name} --gtest_brief=1)
  endif()
endfunction()

# sonorix_strict_winmm(test command args...): the command as a test with the
# simulated drivers in their strict winmm mode, which aborts on any breach
# of winmm's callback rules.
function(sonorix_strict_winmm test)
  add_test(NAME ${test} COMMAND ${ARGN})
  set_tests_properties(${test} PROPERTIES LABELS "unit;tsan;strict" TIMEOUT 600
    ENVIRONMENT "SONORIX_SIM_STRICT=winmm")
endfunction()

# sonorix_sound_suites(): deferred to the end of the calling directory, adds
#   the label "sound" to each of its tests that is not a unit suite. Tests
#   with that label talk to a sound server and run once against PulseAudio
#   and once against PipeWire (scripts/test.sh).
function(sonorix_sound_suites)
  cmake_language(DEFER CALL _sonorix_label_sound_suites)
endfunction()
function(_sonorix_label_sound_suites)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(t ${tests})
    get_test_property(${t} LABELS labels)
    if(NOT "unit" IN_LIST labels)
      set_property(TEST ${t} APPEND PROPERTY LABELS sound)
    endif()
  endforeach()
endfunction()

# sonorix_java_sources(files...): adds JUnit sources to the one test jar.
function(sonorix_java_sources)
  set(all ${SONORIX_JAVA_TEST_SOURCES})
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE)
    list(APPEND all ${abs})
  endforeach()
  set(SONORIX_JAVA_TEST_SOURCES "${all}" CACHE INTERNAL "")
endfunction()

# sonorix_java_test(name CLASSES regex [LIBDIR dir] [LABELS ...] [ENV ...] [LAUNCHER cmd...])
#   Runs the JUnit classes whose names match regex against libsonorix, as a
#   user of the one jar does: no java.library.path, the library extracted
#   from sonorix-VERSION.jar into a cache folder of the build tree. With
#   LIBDIR the library there is loaded from java.library.path instead (it
#   wins over the jar's copy). LAUNCHER goes in front of the java command
#   (e.g. to enter a namespace).
function(sonorix_java_test name)
  cmake_parse_arguments(T "" "CLASSES;LIBDIR" "LABELS;ENV;LAUNCHER" ${ARGN})
  if(NOT SONORIX_JAVA_TESTS)
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS java)
  endif()
  set(env XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/javatest-cache ${T_ENV})
  set(libpath "")
  if(T_LIBDIR)
    set(libpath -Djava.library.path=${T_LIBDIR})
  endif()
  add_test(NAME ${name}
    COMMAND ${T_LAUNCHER} ${Java_JAVA_EXECUTABLE} -Xcheck:jni ${libpath}
            -jar ${SONORIX_JUNIT_JAR}
            --class-path ${SONORIX_ONE_JAR}:${CMAKE_BINARY_DIR}/sonorix_tests.jar
            --scan-classpath ${CMAKE_BINARY_DIR}/sonorix_tests.jar
            --include-classname ${T_CLASSES}
            --disable-banner --details=summary --fail-if-no-tests)
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABELS}" TIMEOUT 900
    FAIL_REGULAR_EXPRESSION "WARNING in native method|FATAL ERROR in native method|JNI [A-Za-z]+ called"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/javatest-work/${name}
    ENVIRONMENT "${env}")
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/javatest-work/${name})
endfunction()

# Builds sonorix_tests.jar from every source registered above.
function(sonorix_java_tests_jar)
  if(NOT SONORIX_JAVA_TEST_SOURCES OR NOT SONORIX_JAVA_TESTS)
    return()
  endif()
  add_jar(sonorix_tests_jar
    SOURCES ${SONORIX_JAVA_TEST_SOURCES}
    INCLUDE_JARS sonorix_jar ${SONORIX_JUNIT_JAR}
    OUTPUT_NAME sonorix_tests)
  add_dependencies(sonorix_tests_jar sonorix sonorix_dist_jar)
endfunction()
