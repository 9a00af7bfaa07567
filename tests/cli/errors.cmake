# The tool as a user meets it, one table of cases: help on every command,
# bad arguments, bad WAV files, no sound server. Each case is
#   exit code | stream | first words | arguments separated by "!"
# where the stream is "out" or "err"; a line of that stream must start with
# the first words (on err after "sonorix: "). Arguments starting with
# NOSERVER run the tool with PULSE_SERVER pointing at no server. (No ";"
# in a case: CMake would split it.)
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
set(n ${OUT}/near8k.wav)
execute_process(COMMAND sox -q -n -r 8000 -b 16 -c 1 ${n} synth 0.5 sine 440)
execute_process(COMMAND sox -q -n -r 8000 -b 16 -c 2 ${OUT}/stereo.wav synth 0.2 sine 440)
execute_process(COMMAND sox -q -n -r 16000 -b 16 -c 1 ${OUT}/far16k.wav synth 0.2 sine 440)
execute_process(COMMAND sox -q -n -r 4000 -b 16 -c 1 ${OUT}/slow.wav synth 0.2 sine 440)
execute_process(COMMAND sox -q -n -r 8000 -b 16 -c 1 ${OUT}/short.wav synth 0.01 sine 440)
execute_process(COMMAND sox -D -q -n -r 8000 -b 16 -c 1 ${OUT}/silent.wav trim 0 1)
execute_process(COMMAND sox -q -n -r 8000 -b 16 -c 1 ${OUT}/empty.wav trim 0 0)
file(WRITE ${OUT}/garbage.wav "this is not a wav file")
# A file cut inside its format chunk; one cut inside its data (the header
# announces 0.5 s); one whose data chunk gives its size as unknown
# (0xFFFFFFFF, as a recorder writing to a pipe does); one at 5 Hz.
execute_process(COMMAND sh -c "head -c 30 '${n}' >'${OUT}/cut.wav'")
execute_process(COMMAND sh -c "head -c 1644 '${n}' >'${OUT}/truncated.wav'")
file(COPY_FILE ${n} ${OUT}/unknown.wav)
execute_process(COMMAND sh -c "printf '\\377\\377\\377\\377' | dd of='${OUT}/unknown.wav' bs=1 seek=40 conv=notrunc status=none")
file(COPY_FILE ${n} ${OUT}/5hz.wav)
execute_process(COMMAND sh -c "printf '\\005\\000\\000\\000\\012\\000\\000\\000' | dd of='${OUT}/5hz.wav' bs=1 seek=24 conv=notrunc status=none")
# 3 GiB of audio (a sparse file): more than any command may hold in memory.
file(COPY_FILE ${n} ${OUT}/big.wav)
execute_process(COMMAND sh -c "printf '\\044\\000\\000\\300' | dd of='${OUT}/big.wav' bs=1 seek=4 conv=notrunc status=none \
                               && printf '\\000\\000\\000\\300' | dd of='${OUT}/big.wav' bs=1 seek=40 conv=notrunc status=none \
                               && truncate -s 3221225516 '${OUT}/big.wav'")
file(MAKE_DIRECTORY ${OUT}/adir)
set(o ${OUT}/o.wav)
set(e enhance!--near)

set(cases
  # Help: usage on stdout, exit 0, and the command does not run.
  "0|out|usage: sonorix [--log] COMMAND|--help"
  "0|out|usage: sonorix [--log] COMMAND|-h"
  "0|out|usage: sonorix [--log] COMMAND|help"
  "0|out|usage: sonorix devices|devices!--help"
  "0|out|usage: sonorix enhance|enhance!--help"
  "0|out|usage: sonorix enhance|enhance!-h"
  "0|out|usage: sonorix record|record!--help"
  "0|out|usage: sonorix record|record!5!${OUT}/help.wav!-h"
  "0|out|usage: sonorix play|play!--help"
  "0|out|usage: sonorix call|call!--help"
  "0|out|usage: sonorix upnp|upnp!--help"
  "0|out|usage: sonorix check-volume|check-volume!--help"
  "0|out|usage: sonorix make-sample|make-sample!--help"
  "0|out|usage: sonorix version|version!--help"
  "0|out|sonorix 1.0.0, native interface 30|--version"
  "0|out|sonorix 1.0.0, native interface 30|version"
  # Bad arguments.
  "2|err|no command given|"
  "2|err|unknown command 'frobnicate'|frobnicate"
  "2|err|record: unknown option '--speaker'|record!5!${o}!--speaker!X"
  "2|err|play: unknown option '--mic'|play!${n}!--mic!X"
  "2|err|play: unknown option '--rate'|play!${n}!--rate!8000"
  "2|err|play: unexpected argument 'again.wav'|play!${n}!again.wav"
  "2|err|devices: unexpected argument 'all'|devices!all"
  "2|err|version: unknown option '--short'|version!--short"
  "2|err|record: missing arguments|record!5"
  "2|err|SECONDS must be 1 to 86400, not 0|record!0!${o}"
  "2|err|SECONDS must be 1 to 86400, not -5|call!-5"
  "2|err|SECONDS must be a whole number, not 'ten'|record!ten!${o}"
  "2|err|--rate must be 8000 to 48000, not 4000|record!1!${o}!--rate!4000"
  "2|err|--rate must be a whole number, not 'fast'|call!1!--rate!fast"
  "2|err|record: --mic needs a value|record!1!${o}!--mic"
  "2|err|record: --mic is given twice|record!1!${o}!--mic!A!--mic!B"
  "2|err|call: --rate has no use with --far|call!1!--far!${n}!--rate!8000"
  "1|err|a WAV file holds at most 44739 s at 48000 Hz|record!86400!${o}!--rate!48000"
  "1|err|${OUT}/nowhere/r.wav: no such folder|record!1!${OUT}/nowhere/r.wav"
  "1|err|${OUT}/adir: is a folder|record!1!${OUT}/adir"
  "1|err|${OUT}/nowhere/c.wav: no such folder|call!1!--out!${OUT}/nowhere/c.wav"
  "2|err|PORT must be 1 to 65535, not 70000|upnp!70000"
  "2|err|PORT must be a whole number, not 'sip'|upnp!sip"
  "2|err|upnp: unknown option '--loud'|upnp!5060!--loud"
  "2|err|enhance: unknown option '--loud'|enhance!--loud"
  "2|err|enhance: --near, --out and (unless --no-echo) --far are required|${e}!${n}"
  "2|err|enhance: --near is given twice|${e}!${n}!--near!${n}"
  "2|err|enhance: --reference needs --far and echo cancellation|${e}!${n}!--no-echo!--reference!${n}!--out!${o}"
  "2|err|enhance: --far has no use with --no-echo|${e}!${n}!--no-echo!--far!${n}!--out!${o}"
  "1|err|${OUT}/nowhere/o.wav: no such folder|${e}!${n}!--far!${n}!--out!${OUT}/nowhere/o.wav"
  "2|err|make-sample: missing arguments|make-sample!${n}!${n}"
  # Bad WAV files.
  "1|err|${OUT}/missing.wav: no such file|${e}!${OUT}/missing.wav!--far!${n}!--out!${o}"
  "1|err|${OUT}/adir: is a folder, not a WAV file|${e}!${OUT}/adir!--far!${n}!--out!${o}"
  "1|err|${OUT}/stereo.wav: only 16-bit mono PCM|${e}!${OUT}/stereo.wav!--far!${n}!--out!${o}"
  "1|err|${OUT}/garbage.wav: not a WAV file|${e}!${OUT}/garbage.wav!--far!${n}!--out!${o}"
  "1|err|${OUT}/cut.wav: broken format chunk|${e}!${OUT}/cut.wav!--far!${n}!--out!${o}"
  "1|err|the far-end recording is at 16000 Hz but the near end at 8000 Hz|${e}!${n}!--far!${OUT}/far16k.wav!--out!${o}"
  "1|err|the reference is at 16000 Hz|${e}!${n}!--far!${n}!--reference!${OUT}/far16k.wav!--out!${o}"
  "1|err|${OUT}/slow.wav is at 4000 Hz|${e}!${OUT}/slow.wav!--no-echo!--out!${o}"
  "1|err|${OUT}/short.wav holds 0.010 s of audio, less than one block of 40 ms|${e}!${OUT}/short.wav!--far!${n}!--out!${o}"
  "0|err|warning: ${OUT}/truncated.wav is truncated: its header announces 0.50 s of audio, the file holds 0.10 s|${e}!${OUT}/truncated.wav!--far!${n}!--out!${o}"
  "0|out|no echo figures: the microphone recording is silent|${e}!${OUT}/silent.wav!--far!${n}!--out!${o}"
  "0|out|no echo figures: the far end is silent|${e}!${n}!--far!${OUT}/silent.wav!--out!${o}"
  "0|out|no echo figures: the reference is silent|${e}!${n}!--far!${n}!--reference!${OUT}/silent.wav!--out!${o}"
  "1|err|${OUT}/slow.wav is at 4000 Hz|play!${OUT}/slow.wav"
  "1|err|${OUT}/empty.wav holds no audio: nothing to play|play!${OUT}/empty.wav"
  "1|err|${OUT}/garbage.wav: not a WAV file|call!1!--far!${OUT}/garbage.wav"
  "1|err|${OUT}/big.wav: 3355 minutes of audio are more than this command holds in memory|call!1!--far!${OUT}/big.wav"
  "1|err|the recordings are at 5 Hz|make-sample!${OUT}/5hz.wav!${OUT}/5hz.wav!${OUT}/s"
  "1|err|the two recordings must have the same rate|make-sample!${n}!${OUT}/far16k.wav!${OUT}/s"
  # No sound server.
  "1|err|no sound server was reached|NOSERVER!devices"
  "1|err|no sound server was reached|NOSERVER!check-volume"
  "1|err|no sound server was reached|NOSERVER!record!1!${OUT}/noserver.wav"
  "1|err|no sound server was reached|NOSERVER!play!${n}"
  "1|err|no sound server was reached|NOSERVER!call!1!--out!${OUT}/noserver.wav"
)
set(failures 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 want_rc)
  list(GET parts 1 stream)
  list(GET parts 2 want)
  set(args "")
  list(LENGTH parts np)
  if(np GREATER 3)
    list(GET parts 3 args)
    string(REPLACE "!" ";" args "${args}")
  endif()
  set(cmd ${TOOL})
  if(args MATCHES "^NOSERVER")
    list(REMOVE_AT args 0)
    set(cmd ${CMAKE_COMMAND} -E env PULSE_SERVER=unix:${OUT}/no-server ${TOOL})
  endif()
  execute_process(COMMAND ${cmd} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(stream STREQUAL "err")
    set(text "\n${err}")
    set(want "\nsonorix: ${want}")
  else()
    set(text "\n${out}")
    set(want "\n${want}")
  endif()
  string(FIND "${text}" "${want}" at)
  set(bad "")
  if(NOT rc EQUAL want_rc)
    set(bad "exit ${rc}, wanted ${want_rc}")
  elseif(at LESS 0)
    set(bad "no line starting '${want}' on std${stream}")
  elseif(err MATCHES "Exception|\tat ")
    set(bad "a stack trace")
  elseif(want MATCHES "usage: " AND out MATCHES "(^|\n)(capturing from|playing on|wrote |volume check done|UDP |Capture devices)")
    set(bad "the command ran")
  endif()
  if(bad)
    string(REPLACE ";" " " shown "${args}")
    message(SEND_ERROR "sonorix ${shown}: ${bad}\n--- stdout:\n${out}--- stderr:\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
file(REMOVE ${OUT}/big.wav)
foreach(f help.wav noserver.wav nowhere)
  if(EXISTS ${OUT}/${f})
    message(SEND_ERROR "${f} exists: a refused or failed command left a file behind")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
# The data of a chunk of unknown size runs to the end of the file.
execute_process(COMMAND ${TOOL} enhance --near ${OUT}/unknown.wav --far ${n} --out ${OUT}/u.wav
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(SIZE ${n} want)
if(NOT rc EQUAL 0 OR NOT EXISTS ${OUT}/u.wav)
  message(FATAL_ERROR "sonorix enhance on a data chunk of unknown size: exit ${rc}: ${out}${err}")
endif()
file(SIZE ${OUT}/u.wav got)
if(NOT got EQUAL want)
  message(FATAL_ERROR "a data chunk of unknown size: ${got} bytes out, wanted ${want}")
endif()
list(LENGTH cases total)
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${total} cases failed")
endif()
message(STATUS "all ${total} cases answered as expected")
