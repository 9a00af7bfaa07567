#!/usr/bin/env bash
# The sound benchmarks on both servers side by side: starts a private
# PulseAudio (scripts/servers/pulse.sh) and a private PipeWire
# (scripts/servers/pipewire.sh), runs the latency and rate benchmarks of
# pulse_bench and the JVM loopback against each, one server at a time, and
# prints a Markdown table.
#   bash bench/pulse/compare.sh [BUILD]     (BUILD: out/build by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/out/build}" && pwd)
run=$root/out/bench-run
mkdir -p "$run"
stop() {
  bash "$root/scripts/servers/pulse.sh" stop "$run" || true
  bash "$root/scripts/servers/pipewire.sh" stop "$run" || true
}
trap stop EXIT
# The machine and its load beside the figures: the date, the cores, the
# load average before and after, the hypervisor's steal over the run.
started=$(date -u '+%Y-%m-%d %H:%M UTC')
before=$(cut -d' ' -f1-3 /proc/loadavg)
read -r _ u0 n0 s0 i0 w0 q0 sq0 st0 _ </proc/stat
bash "$root/scripts/servers/pulse.sh" start "$run"
bash "$root/scripts/servers/pipewire.sh" start "$run"

filter='CaptureLatency|CaptureOpenClose|PlaybackDone|SpeedUpRate'
measure() {  # name, launcher...: one server's results into $run/NAME.json and NAME.jvm
  local name=$1; shift
  "$@" "$build/bench/pulse/pulse_bench" --benchmark_filter="$filter" --benchmark_format=json \
    >"$run/$name.json" 2>"$run/$name.bench.log" || true
  "$@" java -Djava.library.path="$build" -cp "$build/sonorix.jar:$build/bench/pulse/pulse_jvm_bench.jar" \
    voxlane.bench.LoopbackLatency 20 >"$run/$name.jvm" 2>&1 || true
}
(
  set -a; . "$run/pulse.env"; set +a
  measure pulseaudio env
)
(
  set -a; . "$run/pipewire.env"; set +a
  measure pipewire bash "$root/scripts/on-pipewire.sh"
)
read -r _ u1 n1 s1 i1 w1 q1 sq1 st1 _ </proc/stat
total=$(( (u1+n1+s1+i1+w1+q1+sq1+st1) - (u0+n0+s0+i0+w0+q0+sq0+st0) ))
echo "Run of $started on $(nproc) cores ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1));" \
  "load average (1/5/15 min) before: $before, after: $(cut -d' ' -f1-3 /proc/loadavg);" \
  "steal: $(awk -v a=$((st1 - st0)) -v t=$total 'BEGIN { printf "%.2f %%", (t > 0 ? 100 * a / t : 0) }')"
echo
python3 - "$run" <<'PY'
import json, re, sys
run = sys.argv[1]
rows = [
    ("capture latency, recorder read (20 ms blocks)", "BM_CaptureLatency_Recorder/320/manual_time", "ms"),
    ("capture latency, recorder read (40 ms blocks)", "BM_CaptureLatency_Recorder/640/manual_time", "ms"),
    ("capture latency, WIM_DATA", "BM_CaptureLatency_Backend/iterations:40/manual_time", "ms"),
    ("capture latency, raw libpulse read", "BM_CaptureLatency_Raw/iterations:40/manual_time", "ms"),
    ("recorder open + close (each on a connection of its own)", "BM_CaptureOpenClose_Backend/iterations:40/manual_time", "ms"),
    ("raw libpulse connect + record stream + disconnect", "BM_CaptureOpenClose_Raw/iterations:40/manual_time", "ms"),
    ("playback done after the write (20 ms block)", "BM_PlaybackDone_Backend/iterations:40/manual_time", "ms"),
    ("raw libpulse write + drain (20 ms block)", "BM_PlaybackDone_Raw/iterations:40/manual_time", "ms"),
    ("speed-up's played rate: 2 s of tone over the time it sounds (1.0625 asked)",
     "BM_SpeedUpRate_Backend/iterations:3/manual_time", "played_rate"),
    ("speed-up's rate from the done times (coarse)", "BM_SpeedUpRate_Backend/iterations:3/manual_time", "done_rate"),
]
def load(name):
    out = {}
    try:
        for b in json.load(open(f"{run}/{name}.json"))["benchmarks"]:
            out[b["name"]] = b
    except Exception:
        pass
    return out
def cell(b, kind):
    if not b: return "n/a"
    if b.get("error_occurred"): return "error: " + b.get("error_message", "")
    if kind != "ms": return "%.4f" % b[kind]
    return "%.1f / %.1f / %.1f" % (b["median_ms"], b["p90_ms"], b["max_ms"])
def jvm(name):
    try:
        m = re.search(r"median ([\d.]+) ms, p90 ([\d.]+) ms, max ([\d.]+) ms", open(f"{run}/{name}.jvm").read())
        return "%s / %s / %s" % m.groups() if m else "n/a"
    except OSError:
        return "n/a"
pa, pw = load("pulseaudio"), load("pipewire")
def key(d, k):  # names carry the iteration count only where it is fixed
    if k in d: return d[k]
    for n, b in d.items():
        if n.split("/")[0] == k.split("/")[0] and n.split("/")[1:2] == k.split("/")[1:2]: return b
    return None
print("| measure (median / p90 / max) | PulseAudio | PipeWire |")
print("|---|---|---|")
for label, k, kind in rows:
    print(f"| {label} | {cell(key(pa, k), kind)} | {cell(key(pw, k), kind)} |")
print(f"| JVM loopback, tone written to read back (20 ms blocks) | {jvm('pulseaudio')} | {jvm('pipewire')} |")
PY
