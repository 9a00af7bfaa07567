#!/usr/bin/env bash
# Soak run of the standard set of calls on a private sound server: one
# call (16 kHz) and two calls at once (8 and 48 kHz), each without and with
# a busy thread on every core, MINUTES each, one after another. Prints one
# table (Markdown) with the machine's cores and load average.
#
#   bash scripts/soak.sh MINUTES [BUILD_DIR]     (default out/build)
#   SONORIX_SOUND_SERVER=pipewire bash scripts/soak.sh MINUTES    on a private PipeWire
#
# Each row runs in a JVM of its own with a fixed, pre-touched heap, so that
# resident memory moves only with native memory. Beside every row, on the
# same server at the same time, run its controls (bench/soak/soak_control):
# a plain libpulse duplex client per call, on sinks of its own loaded here
# (soakctl0 and soakctl1, each with a loopback source like the calls'), and
# a 1 ms wake-up loop.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
minutes=${1:-}
build=${2:-out/build}
if ! [[ $minutes =~ ^[0-9]+([.][0-9]+)?$ ]]; then
  echo "usage: $0 MINUTES [BUILD_DIR]" >&2
  exit 2
fi
seconds=$(awk -v m="$minutes" 'BEGIN { printf "%.0f", m * 60 }')
[ "$seconds" -ge 3 ] || { echo "soak.sh: at least 3 seconds" >&2; exit 2; }

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target sonorix sonorix_jar soak_bench_jar soak_control >/dev/null

run=$root/out/soak-run-${SONORIX_SOUND_SERVER:-pulseaudio}
readers=()
stop_all() {
  local p
  for p in "${readers[@]}"; do kill "$p" 2>/dev/null || true; done
  bash scripts/servers/pulse.sh stop "$run"
}
bash scripts/servers/pulse.sh start "$run"
trap stop_all EXIT
set -a; . "$run/pulse.env"; set +a
server=$(timeout 5 pactl info | sed -n 's/^Server Name: //p')

# The plain client's devices: a null sink per call as the test server's
# (48 kHz stereo), each with a loopback source over its monitor.
for i in 0 1; do
  timeout 5 pactl load-module module-null-sink sink_name=soakctl$i rate=48000 channels=2 \
    sink_properties=device.description=soakctl$i >/dev/null
  timeout 5 pactl load-module module-remap-source master=soakctl$i.monitor source_name=soakctl${i}mic \
    source_properties=device.description=soakctl${i}mic >/dev/null
done
if [ "${SONORIX_SOUND_SERVER:-pulseaudio}" != pipewire ]; then
  # As pulse.sh does for its sinks: a low-latency reader per monitor keeps
  # an idle null sink from rendering ahead.
  for i in 0 1; do
    parec -d soakctl$i.monitor --latency-msec=10 --raw --client-name="soak reader" </dev/null >/dev/null &
    readers+=($!)
  done
  for i in 0 1; do
    timeout 5 pactl suspend-sink soakctl$i 1
    timeout 5 pactl suspend-sink soakctl$i 0
  done
fi

# The run works on copies, so a rebuild meanwhile changes nothing under it.
lib=$run/lib
rm -rf "$lib"; mkdir -p "$lib"
cp "$build/libsonorix.so" "$build/sonorix.jar" "$build/bench/soak/soak_bench.jar" \
  "$build/bench/soak/soak_control" "$lib/"
soak() {
  java -Xcheck:jni -Xms64m -Xmx64m -XX:+AlwaysPreTouch -Djava.library.path="$lib" \
    -cp "$lib/sonorix.jar:$lib/soak_bench.jar" voxlane.bench.Soak "$@"
}
rows=(
  "--calls 1 --rates 16000"
  "--calls 2 --rates 8000,48000"
  "--calls 1 --rates 16000 --load"
  "--calls 2 --rates 8000,48000 --load"
)
table=$(mktemp)
details=$(mktemp)
trap 'rm -f "$table" "$details"; stop_all' EXIT
started=$(date -u '+%Y-%m-%d %H:%M UTC')
before=$(cut -d' ' -f1-3 /proc/loadavg)
for r in "${rows[@]}"; do
  echo "soak.sh: $seconds s: $r" >&2
  # shellcheck disable=SC2086
  soak --seconds "$seconds" $r --control "$lib/soak_control" --control-dir "$run" >>"$table" 2>>"$details"
done
echo "Soak on $server, $seconds s per row, started $started on $(nproc) cores" \
  "($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)); load average (1/5/15 min)" \
  "before: $before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
soak --header
cat "$table"
echo
cat "$details"
