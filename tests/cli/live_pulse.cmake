cmake_policy(VERSION 3.25)
# The tool's live commands on the PulseAudio test server: the device list
# and a short loopback call (play, capture, enhance).
if("$ENV{PULSE_SERVER}" STREQUAL "")
  # Reported as skipped through the test's SKIP_REGULAR_EXPRESSION.
  message(STATUS "SKIP: no PulseAudio test server (PULSE_SERVER unset)")
  return()
endif()
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

execute_process(COMMAND ${TOOL} devices RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "devices failed with ${rc}")
endif()
foreach(name "Microphone (Loopback)" "Headset Microphone" "Speakers (Null Output)" "Headset Earphone")
  string(FIND "${out}" "  ${name}" at)
  if(at LESS 0)
    message(FATAL_ERROR "devices does not list '${name}'")
  endif()
endforeach()
if(NOT out MATCHES "Headset: (yes|no)")
  message(FATAL_ERROR "no headset guess")
endif()

execute_process(COMMAND ${TOOL} call 3 --mic "Microphone (Loopback)" --speaker "Speakers (Null Output)"
                        --out ${OUT}/call.wav
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
message(STATUS "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "call failed with ${rc}")
endif()
string(REGEX MATCHALL "mic +-?[0-9.]+ dBFS +cleaned +-?[0-9.]+ dBFS +queue +[0-9]+ +speed-up (on|off|unsupported)"
       reports "${out}")
list(LENGTH reports n)
if(n LESS 2 OR NOT out MATCHES "call ended")
  message(FATAL_ERROR "expected a report every second and the end of the call")
endif()
file(SIZE ${OUT}/call.wav size)
if(size LESS 16000)
  message(FATAL_ERROR "the cleaned call holds only ${size} bytes")
endif()
