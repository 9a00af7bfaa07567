# Compares the library's defined dynamic symbols with the native methods
# declared in Sonorix.java, and checks that nothing runs at unload.
cmake_policy(VERSION 3.25)
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${nm_out}")
set(exported "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    set(sym ${CMAKE_MATCH_1})
    # Linker-made symbols are not the library's own.
    if(NOT sym MATCHES "^(_init|_fini|_edata|_end|__bss_start|_DYNAMIC|_GLOBAL_OFFSET_TABLE_)$")
      list(APPEND exported ${sym})
    endif()
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/../support/native_exports.cmake)
sonorix_expect_exports("${exported}")
# Loading and unloading do no work: no object of the library's has a static
# destructor, so nothing registers one at load. OWN ('|'-separated) names
# the library's own objects and archives: the C++ runtime linked into it
# registers destructors of its own statics, which is not our code's doing.
execute_process(COMMAND nm -D --undefined-only ${LIB} OUTPUT_VARIABLE undef_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
set(atexit_users "${undef_out}")
if(OWN)
  string(REPLACE "|" ";" own "${OWN}")
  execute_process(COMMAND nm --undefined-only ${own} OUTPUT_VARIABLE atexit_users RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on the library's objects")
  endif()
endif()
if(atexit_users MATCHES "__cxa_atexit")
  message(FATAL_ERROR "the library registers static destructors (__cxa_atexit): a global or static object "
                      "with a destructor would run at unload")
endif()
# The library reads no environment variable of its own: its code calls no
# libc reader of the environment (the libraries it uses read theirs, as Xlib
# reads DISPLAY), and it holds no variable name of ours. Test hooks live in
# the test programs.
string(REGEX MATCHALL "[^\n]*[ \t](getenv|secure_getenv|__secure_getenv|environ|__environ|_environ)(@[^\n]*)?(\n|$)"
       env_readers "${undef_out}")
if(env_readers)
  message(FATAL_ERROR "the library reads the environment itself: ${env_readers}")
endif()
file(STRINGS ${LIB} own_names REGEX "SONORIX_[A-Z_]+")
if(own_names)
  message(FATAL_ERROR "the library names variables of its own: ${own_names}")
endif()
message(STATUS "exports: the 37 native methods and nothing else; no static destructors; no environment hook")
