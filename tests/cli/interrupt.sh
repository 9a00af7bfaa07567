#!/usr/bin/env bash
# interrupt.sh TOOL OUT_DIR: Ctrl-C (SIGINT) during `sonorix record 60`
# once it has reported its first second: the tool exits 130 and leaves a
# valid WAV file of what it recorded, its header's size matching the file.
set -uo pipefail
tool=$1 out=$2
set -m  # job control: a background job of a script would otherwise ignore SIGINT
"$tool" record 60 "$out/interrupted.wav" --mic "Microphone (Loopback)" >"$out/interrupted.log" 2>&1 &
pid=$!
# Waits for the tool's first report (bounded: 30 s).
for _ in $(seq 300); do
  grep -q '^  1 s' "$out/interrupted.log" && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^  1 s' "$out/interrupted.log"; then
  kill -KILL $pid 2>/dev/null; wait $pid 2>/dev/null
  echo "no first report"; cat "$out/interrupted.log"; exit 1
fi
kill -INT $pid
wait $pid
rc=$?
cat "$out/interrupted.log"
[ $rc -eq 130 ] || { echo "exit $rc after SIGINT, wanted 130"; exit 1; }
grep -q '^stopped: wrote [0-9.]* s to ' "$out/interrupted.log" || { echo "no 'stopped' line"; exit 1; }
size=$(stat -c %s "$out/interrupted.wav")
declared=$(od -An -tu4 -j40 -N4 "$out/interrupted.wav" | tr -d ' ')
[ $((size - 44)) -eq "$declared" ] || { echo "header says $declared bytes of audio, the file holds $((size - 44))"; exit 1; }
[ "$declared" -ge 16000 ] || { echo "only $declared bytes kept, less than the second reported"; exit 1; }
echo "interrupted recording kept: $declared bytes"
