#!/usr/bin/env bash
# A private PulseAudio server for the real sound tests: its own runtime
# folder, socket, state and cookie paths under RUNDIR/pulse, started with -n
# and an explicit script, so nothing of the machine's own configuration is
# loaded. Devices:
#
#   sinks    speakers  "Speakers (Null Output)"          (default sink)
#            headset   "Headset Earphone"                 intended role phone
#            hdmi      "Digital Output (HDMI) – Ünïcødé Long Name"
#   sources  loopmic   "Microphone (Loopback)"  = speakers.monitor (default)
#            headmic   "Headset Microphone"     = headset.monitor, role phone
#
# An idle null sink pre-renders up to 2 s, so every monitor gets a
# low-latency reader and every sink is suspended and resumed once.
#
#   pulse.sh start RUNDIR   starts the server and writes RUNDIR/pulse.env
#   pulse.sh stop RUNDIR    ends every process it started, by PID
#
# Variables in pulse.env:
#   PULSE_SERVER, PULSE_COOKIE, PULSE_CLIENTCONFIG  for every libpulse client
#   SONORIX_PULSE_DIR    the server's folder (pids, log, runtime)
#   SONORIX_PULSE_PID    the server's PID
#
# With SONORIX_SOUND_SERVER=pipewire (scripts/on-pipewire.sh sets it) the
# same interface starts a private PipeWire instead, for suites that start
# and kill a server of their own.
set -euo pipefail

if [ "${SONORIX_SOUND_SERVER:-pulseaudio}" = pipewire ]; then
  SONORIX_PW_AS_PULSE=1 exec bash "$(dirname "${BASH_SOURCE[0]}")/pipewire.sh" "$@"
fi

cmd=${1:-}
run=${2:-}
if [ -z "$cmd" ] || [ -z "$run" ]; then
  echo "usage: $0 start|stop RUNDIR" >&2
  exit 2
fi
mkdir -p "$run"
run=$(cd "$run" && pwd)
dir=$run/pulse

log() { echo "pulse.sh: $*" >&2; }

# shellcheck source=lib/process.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/process.sh"
# shellcheck source=lib/sound.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/sound.sh"

client_env() {
  export PULSE_SERVER="unix:$dir/runtime/native"
  export PULSE_COOKIE="$dir/cookie"
  export PULSE_CLIENTCONFIG="$dir/client.conf"
}

stop() {
  [ -d "$dir" ] || return 0
  local pid
  if [ -f "$dir/readers.pid" ]; then
    while read -r pid; do stop_pid "$pid" "$dir"; done <"$dir/readers.pid"
    rm -f "$dir/readers.pid"
  fi
  if [ -f "$dir/server.pid" ]; then
    stop_pid "$(cat "$dir/server.pid")" "$dir/server.pa"
    rm -f "$dir/server.pid"
  fi
  rm -f "$run/pulse.env"
}

start() {
  stop
  rm -rf "$dir"
  mkdir -p "$dir/runtime" "$dir/state" "$dir/xdg"
  chmod 700 "$dir/runtime" "$dir/xdg"
  sound_client_files "$dir"
  {
    echo ".fail"
    echo "load-module module-native-protocol-unix socket=$dir/runtime/native auth-cookie-enabled=0 auth-anonymous=1"
    printf 'load-module %s\n' "${sound_devices[@]}"
    echo "load-module module-intended-roles"
    echo "set-default-sink speakers"
    echo "set-default-source loopmic"
  } >"$dir/server.pa"
  (
    export XDG_RUNTIME_DIR="$dir/xdg" PULSE_STATE_PATH="$dir/state" PULSE_RUNTIME_PATH="$dir/runtime"
    client_env
    exec pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
      --disallow-module-loading=no --use-pid-file=no --log-level=info \
      --log-target="file:$dir/server.log" </dev/null >"$dir/server.out" 2>&1
  ) &
  echo $! >"$dir/server.pid"
  local pid i
  pid=$(cat "$dir/server.pid")
  client_env
  for i in $(seq 50); do
    if ! alive "$pid"; then
      log "server exited at start"; cat "$dir/server.out" "$dir/server.log" >&2 2>/dev/null || true
      return 1
    fi
    timeout 2 pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  if ! timeout 2 pactl info >/dev/null 2>&1; then
    log "server not ready after 5 s"; stop; return 1
  fi
  # One low-latency reader per monitor keeps the null sinks from rendering ahead.
  local s
  : >"$dir/readers.pid"
  for s in "${sound_sinks[@]}"; do
    parec -d "$s.monitor" --latency-msec=10 --raw --client-name="$dir reader" \
      </dev/null >/dev/null 2>>"$dir/readers.log" &
    echo $! >>"$dir/readers.pid"
  done
  for s in "${sound_sinks[@]}"; do
    timeout 2 pactl suspend-sink "$s" 1
    timeout 2 pactl suspend-sink "$s" 0
  done
  cat >"$run/pulse.env" <<EOF
PULSE_SERVER=$PULSE_SERVER
PULSE_COOKIE=$PULSE_COOKIE
PULSE_CLIENTCONFIG=$PULSE_CLIENTCONFIG
SONORIX_PULSE_DIR=$dir
SONORIX_PULSE_PID=$pid
EOF
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop RUNDIR" >&2; exit 2 ;;
esac
