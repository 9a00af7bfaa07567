#!/usr/bin/env bash
# interrupt.sh TOOL OUT_DIR: Ctrl-C (SIGINT) during `sonorix record 60` and
# `sonorix call 60 --out`, once each has reported its first second: the tool
# exits 130 and leaves a valid WAV file of what it recorded, its header's
# size matching the file.
set -uo pipefail
tool=$1 out=$2
set -m  # job control: a background job of a script would otherwise ignore SIGINT
fail=0
interrupt() {  # name, first-report pattern, tool arguments...
  local name=$1 pattern=$2; shift 2
  "$tool" "$@" >"$out/$name.log" 2>&1 &
  local pid=$!
  # Waits for the first report (bounded: 30 s).
  for _ in $(seq 300); do
    grep -q "$pattern" "$out/$name.log" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q "$pattern" "$out/$name.log"; then
    kill -KILL $pid 2>/dev/null; wait $pid 2>/dev/null
    echo "$name: no first report"; cat "$out/$name.log"; fail=1; return
  fi
  kill -INT $pid
  wait $pid
  local rc=$?
  cat "$out/$name.log"
  [ $rc -eq 130 ] || { echo "$name: exit $rc after SIGINT, wanted 130"; fail=1; return; }
  local size declared
  size=$(stat -c %s "$out/$name.wav")
  declared=$(od -An -tu4 -j40 -N4 "$out/$name.wav" | tr -d ' ')
  [ $((size - 44)) -eq "$declared" ] || { echo "$name: header says $declared bytes, the file holds $((size - 44))"; fail=1; return; }
  [ "$declared" -ge 8000 ] || { echo "$name: only $declared bytes kept, less than the second reported"; fail=1; return; }
  echo "$name: interrupted, $declared bytes kept"
}
interrupt stopped-record '^  1 s' record 60 "$out/stopped-record.wav" --mic "Microphone (Loopback)"
grep -q '^stopped: wrote [0-9.]* s to ' "$out/stopped-record.log" || { echo "record: no 'stopped' line"; fail=1; }
interrupt stopped-call '^  1 s' call 60 --mic "Microphone (Loopback)" --speaker "Speakers (Null Output)" --out "$out/stopped-call.wav"
grep -q '^call stopped' "$out/stopped-call.log" || { echo "call: no 'call stopped' line"; fail=1; }
exit $fail
