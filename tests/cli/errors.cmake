# Each case is exit-code|message|arguments separated by "!".
# Bad arguments and missing or unsupported files: one clear line and a
# non-zero exit code each.
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
# A stereo file the tool must refuse.
execute_process(COMMAND sox -q -n -r 8000 -b 16 -c 2 ${OUT}/stereo.wav synth 0.2 sine 440)
file(WRITE ${OUT}/garbage.wav "this is not a wav file")
execute_process(COMMAND sox -q -n -r 16000 -b 16 -c 1 ${OUT}/far16k.wav synth 0.2 sine 440)
# A file cut inside its format chunk, and one whose data chunk gives its size
# as unknown (0xFFFFFFFF, as a recorder writing to a pipe does).
execute_process(COMMAND sox -q -n -r 8000 -b 16 -c 1 ${OUT}/mono.wav synth 0.2 sine 440)
execute_process(COMMAND sh -c "head -c 30 '${OUT}/mono.wav' >'${OUT}/cut.wav'")
file(COPY_FILE ${OUT}/mono.wav ${OUT}/unknown.wav)
execute_process(COMMAND sh -c "printf '\\377\\377\\377\\377' | dd of='${OUT}/unknown.wav' bs=1 seek=40 conv=notrunc status=none")

set(cases
  "2|unknown command 'frobnicate'|frobnicate"
  "2|are required|enhance!--near!${SAMPLE}/near.wav"
  "1|no such file|enhance!--near!${OUT}/missing.wav!--far!${SAMPLE}/far.wav!--out!${OUT}/o.wav"
  "1|only 16-bit mono PCM|enhance!--near!${OUT}/stereo.wav!--far!${SAMPLE}/far.wav!--out!${OUT}/o.wav"
  "1|not a WAV file|enhance!--near!${OUT}/garbage.wav!--far!${SAMPLE}/far.wav!--out!${OUT}/o.wav"
  "1|broken format chunk|enhance!--near!${OUT}/cut.wav!--far!${OUT}/mono.wav!--out!${OUT}/o.wav"
  "1|resamples nothing|enhance!--near!${SAMPLE}/near.wav!--far!${OUT}/far16k.wav!--out!${OUT}/o.wav"
  "1|the reference is at 16000 Hz|enhance!--near!${SAMPLE}/near.wav!--far!${SAMPLE}/far.wav!--reference!${OUT}/far16k.wav!--out!${OUT}/o.wav"
  "2|--reference needs --far and echo cancellation|enhance!--near!${SAMPLE}/near.wav!--no-echo!--reference!${SAMPLE}/reference.wav!--out!${OUT}/o.wav"
  "2|unknown argument '--loud'|enhance!--loud"
  "2|must be a whole number|record!ten!${OUT}/r.wav"
  "2|PORT must be 1 to 65535|upnp!70000"
  "2|usage: sonorix COMMAND|"
)
foreach(c IN LISTS cases)
  string(REPLACE "!" ";" c "${c}")
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 want_rc)
  list(GET parts 1 want_msg)
  list(LENGTH parts n)
  set(args "")
  if(n GREATER 2)
    list(SUBLIST parts 2 -1 args)
  endif()
  execute_process(COMMAND ${TOOL} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL want_rc)
    message(FATAL_ERROR "sonorix ${args}: exit ${rc}, wanted ${want_rc}: ${out}${err}")
  endif()
  string(FIND "${err}" "${want_msg}" at)
  if(at LESS 0)
    message(FATAL_ERROR "sonorix ${args}: '${want_msg}' not in: ${err}")
  endif()
endforeach()
# The data of a chunk of unknown size runs to the end of the file.
execute_process(COMMAND ${TOOL} enhance --near ${OUT}/unknown.wav --far ${OUT}/mono.wav --out ${OUT}/u.wav
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(SIZE ${OUT}/mono.wav want)
if(NOT rc EQUAL 0 OR NOT EXISTS ${OUT}/u.wav)
  message(FATAL_ERROR "sonorix enhance on a data chunk of unknown size: exit ${rc}: ${out}${err}")
endif()
file(SIZE ${OUT}/u.wav got)
if(NOT got EQUAL want)
  message(FATAL_ERROR "a data chunk of unknown size: ${got} bytes out, wanted ${want}")
endif()
message(STATUS "all error cases answered as expected")
