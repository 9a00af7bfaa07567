#!/usr/bin/env bash
# A private, headless PipeWire for the second round of the real sound tests:
# pipewire (the graph), wireplumber (session manager: links streams, picks
# defaults, routes the phone role) and pipewire-pulse (the PulseAudio
# protocol), as root, without D-Bus, with private runtime, config and state
# folders and the devices of pulse.sh:
#
#   sinks    speakers  "Speakers (Null Output)"          (default sink)
#            headset   "Headset Earphone"                 intended role phone
#            hdmi      "Digital Output (HDMI) – Ünïcødé Long Name"
#   sources  loopmic   "Microphone (Loopback)"  = speakers.monitor (default)
#            headmic   "Headset Microphone"     = headset.monitor, role phone
#
#   pipewire.sh start RUNDIR   starts the three daemons, writes RUNDIR/pipewire.env
#   pipewire.sh stop RUNDIR    ends them by PID
#
# pipewire.env uses names of its own, so that it can be sourced beside
# pulse.env without changing where the first round's clients go:
#   SONORIX_PW_PULSE_SERVER, SONORIX_PW_PULSE_COOKIE, SONORIX_PW_PULSE_CLIENTCONFIG
#   SONORIX_PW_DIR, SONORIX_PW_PULSE_PID (pipewire-pulse), SONORIX_PW_PIPEWIRE_PID,
#   SONORIX_PW_WIREPLUMBER_PID
# scripts/on-pipewire.sh runs a command with the PulseAudio variables
# pointed at this server.
#
# With SONORIX_PW_AS_PULSE=1 it stands in for pulse.sh (pulse.sh does this
# when SONORIX_SOUND_SERVER=pipewire): the folder is RUNDIR/pulse and the
# variables go into RUNDIR/pulse.env under pulse.sh's names, for suites that
# start and kill a server of their own.
#
# What differs from PulseAudio, and is set here:
#   - wireplumber without bluetooth, device monitors or the flatpak portal:
#     with them it exits at once when there is no D-Bus;
#   - no X11 bell module (it would open $DISPLAY);
#   - wireplumber's stream restore off: it would carry a volume one test set
#     into the next process;
#   - module-intended-roles does not exist: wireplumber's intended-roles
#     script routes the phone role;
#   - the graph runs at 48 kHz with quanta of 512 to 2048 frames (10.7 to
#     43 ms), following the smallest latency a stream asks for; smaller
#     quanta miss cycles on a loaded machine and cut holes in the audio.
set -euo pipefail

cmd=${1:-}
run=${2:-}
if [ -z "$cmd" ] || [ -z "$run" ]; then
  echo "usage: $0 start|stop RUNDIR" >&2
  exit 2
fi
mkdir -p "$run"
run=$(cd "$run" && pwd)
if [ "${SONORIX_PW_AS_PULSE:-0}" = 1 ]; then
  dir=$run/pulse env_file=$run/pulse.env
else
  dir=$run/pipewire env_file=$run/pipewire.env
fi
daemons=(pipewire wireplumber pipewire-pulse)

log() { echo "pipewire.sh: $*" >&2; }

# shellcheck source=lib/process.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/process.sh"
# shellcheck source=lib/sound.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/sound.sh"

stop() {
  [ -d "$dir" ] || return 0
  local i name
  # pipewire-pulse first: its clients see the server go before the graph.
  for (( i=${#daemons[@]}-1; i>=0; i-- )); do
    name=${daemons[$i]}
    [ -f "$dir/$name.pid" ] || continue
    kill -CONT "$(cat "$dir/$name.pid")" 2>/dev/null || true  # a test may have stopped it
    stop_pid "$(cat "$dir/$name.pid")" "$name"
    rm -f "$dir/$name.pid"
  done
  rm -f "$env_file"
}

write_config() {
  mkdir -p "$dir"/{xdg,runtime,conf,config/wireplumber/main.lua.d,state,logs}
  # pipewire does not make its runtime folder; private as a session's is.
  chmod 700 "$dir/xdg" "$dir/runtime"
  sound_client_files "$dir"
  # Only what a graph of null sinks needs; explicit clock settings, so no
  # virtual-machine overrides (a minimum quantum of 1024) apply.
  cat >"$dir/conf/pipewire.conf" <<EOF
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    link.max-buffers = 16
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
    default.clock.quantum = 1024
    default.clock.min-quantum = 512
    default.clock.max-quantum = 2048
    log.level = 2
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { nice.level = -11 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-device-factory }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access args = { } }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver
               node.group = pipewire.dummy priority.driver = 20000 } }
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Freewheel-Driver
               priority.driver = 19000 node.group = pipewire.freewheel node.freewheel = true } }
]
EOF
  # The PulseAudio service on an absolute socket path, without an automatic
  # null sink (it would be a fourth output while the devices load).
  cat >"$dir/conf/pipewire-pulse.conf" <<EOF
context.properties = { log.level = 2 }
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { nice.level = -11 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse args = { } }
]
pulse.properties = {
    server.address = [ "unix:$dir/runtime/native" ]
}
pulse.cmd = [ ]
stream.properties = { }
EOF
  sed '/bluetooth.lua/d' /usr/share/wireplumber/wireplumber.conf >"$dir/config/wireplumber/wireplumber.conf"
  cat >"$dir/config/wireplumber/main.lua.d/90-enable-all.lua" <<'EOF'
load_module("metadata")
default_access.properties["enable-flatpak-portal"] = false
default_access.enable()
device_defaults.enable()
load_script("intended-roles.lua")
load_script("suspend-node.lua")
EOF
}

spawn() {  # name: the daemon itself in the background ($! is its PID)
  local name=$1
  (
    exec env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u PULSE_SERVER \
      XDG_RUNTIME_DIR="$dir/xdg" PIPEWIRE_RUNTIME_DIR="$dir/xdg" PULSE_RUNTIME_PATH="$dir/runtime" \
      PIPEWIRE_CONFIG_DIR="$dir/conf" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" \
      XDG_DATA_HOME="$dir/state" HOME="$dir/state" "$name" </dev/null >"$dir/logs/$name.log" 2>&1
  ) &
  echo $! >"$dir/$name.pid"
}

running() {  # every daemon still there, or a log of the one that left
  local name
  for name in "${daemons[@]}"; do
    alive "$(cat "$dir/$name.pid")" && continue
    log "$name exited at start"; cat "$dir/logs/$name.log" >&2 || true
    return 1
  done
}

pl() { timeout 5 pactl "$@" >/dev/null; }

start() {
  local name i info
  for name in "${daemons[@]}" pactl; do
    command -v "$name" >/dev/null || { log "$name is not installed"; return 1; }
  done
  stop
  rm -rf "$dir"
  write_config
  spawn pipewire
  for i in $(seq 100); do [ -S "$dir/xdg/pipewire-0" ] && break; sleep 0.02; done
  [ -S "$dir/xdg/pipewire-0" ] || { log "pipewire did not start"; cat "$dir/logs/pipewire.log" >&2; stop; return 1; }
  spawn wireplumber
  spawn pipewire-pulse
  export PULSE_SERVER="unix:$dir/runtime/native" PULSE_COOKIE="$dir/cookie" PULSE_CLIENTCONFIG="$dir/client.conf"
  for i in $(seq 100); do timeout 2 pactl info >/dev/null 2>&1 && break; sleep 0.02; done
  if ! running || ! timeout 2 pactl info >/dev/null 2>&1; then
    log "pipewire-pulse not ready"; stop; return 1
  fi
  # pulse.sh's module lines; pipewire-pulse emulates both modules. pactl
  # hands the argument string over as it is: the property lists keep their
  # single quotes (without them pipewire-pulse cuts a description at its
  # first space).
  local line
  for line in "${sound_devices[@]}"; do pl load-module "${line%% *}" "${line#* }"; done
  # The defaults go through wireplumber: wait until the server reports them
  # and every source is there.
  info=
  for i in $(seq 100); do
    pl set-default-sink speakers || true
    pl set-default-source loopmic || true
    info=$(timeout 2 pactl info 2>/dev/null || true)
    if grep -q "^Default Sink: speakers$" <<<"$info" && grep -q "^Default Source: loopmic$" <<<"$info" &&
       [ "$(timeout 2 pactl list short sources 2>/dev/null | grep -c .)" -ge 5 ]; then
      break
    fi
    sleep 0.05
  done
  if ! grep -q "^Default Source: loopmic$" <<<"$info" || ! running; then
    log "devices not ready"; stop; return 1
  fi
  local pulse_pid pw_pid wp_pid
  pulse_pid=$(cat "$dir/pipewire-pulse.pid") pw_pid=$(cat "$dir/pipewire.pid") wp_pid=$(cat "$dir/wireplumber.pid")
  # pulse.sh's names when standing in for it, names of its own otherwise.
  local p=SONORIX_PW_ dirvar=SONORIX_PW_DIR pidvar=SONORIX_PW_PULSE_PID
  if [ "${SONORIX_PW_AS_PULSE:-0}" = 1 ]; then p= dirvar=SONORIX_PULSE_DIR pidvar=SONORIX_PULSE_PID; fi
  cat >"$env_file" <<EOF
${p}PULSE_SERVER=$PULSE_SERVER
${p}PULSE_COOKIE=$PULSE_COOKIE
${p}PULSE_CLIENTCONFIG=$PULSE_CLIENTCONFIG
$dirvar=$dir
$pidvar=$pulse_pid
SONORIX_PW_PIPEWIRE_PID=$pw_pid
SONORIX_PW_WIREPLUMBER_PID=$wp_pid
EOF
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop RUNDIR" >&2; exit 2 ;;
esac
