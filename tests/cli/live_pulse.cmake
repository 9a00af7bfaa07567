cmake_policy(VERSION 3.25)
# The tool's live commands on the PulseAudio test server: the device list,
# a short loopback call (play, capture, enhance), the choice of a device by
# name, and Ctrl-C during a recording.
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

# The device opened is named; an unknown name is refused unless the
# fallback is asked for (the library alone would match it by a prefix).
execute_process(COMMAND ${TOOL} record 1 ${OUT}/mic.wav --mic "Microphone (Loopback)"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^capturing from 'Microphone \\(Loopback\\)' at 8000 Hz\n")
  message(FATAL_ERROR "record --mic: exit ${rc}: ${out}${err}")
endif()
execute_process(COMMAND ${TOOL} record 1 ${OUT}/hdmi.wav --mic HDMI
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 1 OR NOT err MATCHES "^sonorix: no capture device 'HDMI' \\(there are: Microphone \\(Loopback\\), Headset Microphone"
   OR EXISTS ${OUT}/hdmi.wav)
  message(FATAL_ERROR "record --mic HDMI: exit ${rc}: ${out}${err}")
endif()
execute_process(COMMAND ${TOOL} play ${OUT}/mic.wav --speaker HDMI --fallback
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^no playback device 'HDMI'\\; using the default device\nplaying on the default device at 8000 Hz\n")
  message(FATAL_ERROR "play --speaker HDMI --fallback: exit ${rc}: ${out}${err}")
endif()
# A listed name the system cut at 31 characters matches when given in full.
execute_process(COMMAND ${TOOL} play ${OUT}/mic.wav --speaker "Digital Output (HDMI) – Ünïcødé Long Name"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^playing on 'Digital Output \\(HDMI\\) – Ünïcødé'")
  message(FATAL_ERROR "play --speaker with the full name of a device listed cut: exit ${rc}: ${out}${err}")
endif()

# Ctrl-C during record and call keeps what was recorded.
execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/interrupt.sh ${TOOL} ${OUT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 90)
message(STATUS "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Ctrl-C during a recording")
endif()
