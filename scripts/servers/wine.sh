#!/usr/bin/env bash
# The Windows test host's world: a fresh Wine prefix whose wineserver runs
# inside a private network namespace with only loopback up (Wine's UPnP
# code sends discovery multicast, and wineserver makes the sockets), an X
# server for the window tests (Wine's X11 driver set to unmanaged windows:
# no window manager, so hiding and reparenting do not block), and a private
# PulseAudio server for winmm: speakers (a null sink) and a microphone that
# hears them (a remap of the sink's monitor).
#   wine.sh start RUNDIR   writes RUNDIR/wine.env
#   wine.sh stop RUNDIR    ends every process it started, by PID
set -euo pipefail
cmd=${1:?start|stop}
run=${2:?RUNDIR}
dir="$run/wine"
pids="$dir/pids"

# shellcheck source=lib/process.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/process.sh"

if [ "$cmd" = stop ]; then
  [ -d "$dir" ] || exit 0
  if [ -f "$dir/wine.env" ]; then
    # shellcheck disable=SC1091
    . "$dir/wine.env"
    WINEPREFIX=$SONORIX_WINEPREFIX timeout 10 wineserver -k 2>/dev/null || true
  fi
  if [ -f "$pids" ]; then
    tac "$pids" | while read -r p; do stop_pid "$p" "" 50; done
    rm -f "$pids"
  fi
  exit 0
fi

[ "$cmd" = start ] || { echo "usage: $0 start|stop RUNDIR" >&2; exit 2; }
rm -rf "$dir"
mkdir -p "$dir"
: >"$pids"

# ---- PulseAudio ----------------------------------------------------------
pulse="$dir/pulse"
mkdir -p "$pulse/state"
export XDG_RUNTIME_DIR="$pulse" PULSE_STATE_PATH="$pulse/state" PULSE_COOKIE="$pulse/cookie"
export PULSE_SERVER="unix:$pulse/native"
cat >"$pulse/server.pa" <<PA
load-module module-native-protocol-unix socket=$pulse/native auth-cookie-enabled=0 auth-anonymous=1
load-module module-null-sink sink_name=wine_speakers rate=48000 sink_properties='device.description="Speakers (Wine Test)"'
load-module module-remap-source master=wine_speakers.monitor source_name=wine_mic source_properties='device.description="Microphone (Wine Test)"'
set-default-sink wine_speakers
set-default-source wine_mic
PA
pulseaudio -n -F "$pulse/server.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --use-pid-file=no --log-target=file:"$pulse/pulse.log" >/dev/null 2>&1 &
echo $! >>"$pids"
ok=0
for _ in $(seq 100); do
  if pactl info >/dev/null 2>&1; then ok=1; break; fi
  sleep 0.05
done
[ $ok = 1 ] || { echo "wine.sh: PulseAudio did not start"; cat "$pulse/pulse.log" || true; exit 1; }
# A low-latency reader on the monitor keeps the null sink from pre-rendering
# seconds ahead, so the first stream's audio arrives at once and steadily.
parec -d wine_speakers.monitor --latency-msec=10 --raw >/dev/null 2>&1 &
echo $! >>"$pids"
pactl suspend-sink wine_speakers 1 && pactl suspend-sink wine_speakers 0

# ---- X server --------------------------------------------------------------
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$dir/display" 2>"$dir/xvfb.log" &
echo $! >>"$pids"
display=""
for _ in $(seq 100); do
  display=$(tr -dc '0-9' <"$dir/display" 2>/dev/null || true)
  [ -n "$display" ] && break
  sleep 0.05
done
[ -n "$display" ] || { echo "wine.sh: Xvfb did not start"; cat "$dir/xvfb.log"; exit 1; }
export DISPLAY=":$display"

# ---- Wine ------------------------------------------------------------------
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEARCH=win64
# No Mono / Gecko installers: nothing here needs them, and they would ask.
export WINEDLLOVERRIDES="mscoree=;mshtml="
mkdir -p "$WINEPREFIX"
# wineserver in its own network namespace, loopback only; it stays up for
# every later Wine process of this prefix (-p) and is ended by stop.
start_server() {
  unshare -n sh -c 'ip link set lo up && exec wineserver -f -p' >>"$dir/wineserver.log" 2>&1 &
  wspid=$!
  echo $wspid >>"$pids"
  # Wait for its socket (in its working folder), else the first client
  # would start a server of its own.
  for _ in $(seq 100); do
    [ -S "/proc/$wspid/cwd/socket" ] && return 0
    sleep 0.05
  done
  echo "wine.sh: wineserver did not start"; cat "$dir/wineserver.log"; return 1
}
in_ns() { unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"; }
start_server || exit 1
timeout 120 unshare -n sh -c 'ip link set lo up && exec wineboot -i' >"$dir/wineboot.log" 2>&1 ||
  { echo "wine.sh: wineboot failed"; cat "$dir/wineboot.log"; exit 1; }
# reg.exe by its path in the prefix: a bare `wine reg` is found through
# ShellExecuteEx, which fails now and then on a loaded machine right after
# the first boot ("Application could not be started").
reg() { in_ns timeout 30 wine "$WINEPREFIX/drive_c/windows/system32/reg.exe" add "$@" /f >>"$dir/wineboot.log" 2>&1; }
reg 'HKCU\Software\Wine\X11 Driver' /v Managed /d N
reg 'HKCU\Software\Wine\Drivers' /v Audio /d pulse
# A crashing test program prints its backtrace and ends instead of waiting
# for someone to close a dialog.
reg 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0
# The services of the prefix's first boot do not start the RPC service
# again (COM then stalls 10 s per process): restart the server on the
# finished prefix and start that service once now.
WINEPREFIX=$WINEPREFIX timeout 10 wineserver -k || true
stop_pid "$wspid" "" 50
start_server || exit 1
in_ns timeout 60 wine net start rpcss >>"$dir/wineboot.log" 2>&1 || true

cat >"$dir/wine.env" <<ENV
SONORIX_WINEPREFIX=$WINEPREFIX
SONORIX_WINE_DISPLAY=$DISPLAY
SONORIX_WINE_PULSE_SERVER=$PULSE_SERVER
SONORIX_WINE_PULSE_RUNTIME=$pulse
ENV
cp "$dir/wine.env" "$run/wine.env"
echo "wine.sh: prefix $WINEPREFIX, display $DISPLAY, $PULSE_SERVER"
