#!/usr/bin/env bash
# Soak run of the standard set of calls on a private PulseAudio server:
# one call (16 kHz) and two calls at once (8 and 48 kHz), each without and
# with a busy thread on every core, MINUTES each, one after another. Prints
# one table (Markdown) with the machine's cores and load average.
#
#   bash scripts/soak.sh MINUTES [BUILD_DIR]     (default out/build)
#
# Each row runs in a JVM of its own with a fixed, pre-touched heap, so that
# resident memory moves only with native memory.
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
cmake --build "$build" -j "$(nproc)" --target sonorix sonorix_jar soak_bench_jar >/dev/null

run=$root/out/soak-run
bash scripts/servers/pulse.sh start "$run"
trap 'bash scripts/servers/pulse.sh stop "$run"' EXIT
set -a; . "$run/pulse.env"; set +a

# The run works on copies, so a rebuild meanwhile changes nothing under it.
lib=$run/lib
rm -rf "$lib"; mkdir -p "$lib"
cp "$build/libsonorix.so" "$build/sonorix.jar" "$build/bench/soak/soak_bench.jar" "$lib/"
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
trap 'rm -f "$table" "$details"; bash scripts/servers/pulse.sh stop "$run"' EXIT
started=$(date -u '+%Y-%m-%d %H:%M UTC')
before=$(cut -d' ' -f1-3 /proc/loadavg)
for r in "${rows[@]}"; do
  echo "soak.sh: $seconds s: $r" >&2
  # shellcheck disable=SC2086
  soak --seconds "$seconds" $r >>"$table" 2>>"$details"
done
echo "Soak, $seconds s per row, started $started on $(nproc) cores; load average (1/5/15 min)" \
  "before: $before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
soak --header
cat "$table"
echo
cat "$details"
