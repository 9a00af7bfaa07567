#!/usr/bin/env bash
# Three headless Wayland compositors for the idle-time tests, each run as an
# ordinary user (nobody; sway refuses root) with a private runtime folder
# under RUNDIR/wayland: sway (wlroots, KDE's idle protocol, input by wtype),
# KWin --virtual (ext-idle-notify and KDE's idle protocol) and mutter
# --headless on a session bus of its own (GNOME's IdleMonitor, input through
# its RemoteDesktop interface).
#
#   wayland.sh start RUNDIR   starts them and writes RUNDIR/wayland.env
#   wayland.sh stop RUNDIR    ends every process it started, by PID
#
# Variables in wayland.env (a compositor that is not installed is left out):
#   SONORIX_WL_SWAY, SONORIX_WL_KWIN, SONORIX_WL_MUTTER   their sockets (absolute
#                                                          WAYLAND_DISPLAY values)
#   SONORIX_WL_MUTTER_BUS  mutter's session bus address
#   SONORIX_WL_UID         the user they run as
set -euo pipefail

cmd=${1:-}
run=${2:-}
if [ -z "$cmd" ] || [ -z "$run" ]; then
  echo "usage: $0 start|stop RUNDIR" >&2
  exit 2
fi
mkdir -p "$run"
run=$(cd "$run" && pwd)
dir=$run/wayland
uid=65534

log() { echo "wayland.sh: $*" >&2; }

# shellcheck source=lib/process.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/process.sh"

as_user() {  # runs a command as the ordinary user with a clean environment (exec: run it in the background)
  local name=$1; shift
  exec setpriv --reuid=$uid --regid=$uid --clear-groups env -i PATH=/usr/bin:/bin \
    HOME="$dir/$name/home" XDG_RUNTIME_DIR="$dir/$name/rt" "$@"
}

stop() {
  [ -d "$dir" ] || return 0
  local n
  [ -f "$dir/sway/pid" ] && stop_pid "$(cat "$dir/sway/pid")" "$dir/sway"
  [ -f "$dir/kwin/pid" ] && stop_pid "$(cat "$dir/kwin/pid")" "$dir/kwin"
  [ -f "$dir/mutter/pid" ] && stop_pid "$(cat "$dir/mutter/pid")" --wayland-display=wayland-m
  for n in sway kwin mutter; do
    [ -f "$dir/$n/bus.pid" ] && stop_pid "$(cat "$dir/$n/bus.pid")" "$dir/$n/bus.conf"
    rm -f "$dir/$n/pid" "$dir/$n/bus.pid"
  done
  rm -f "$run/wayland.env"
}

prepare() {  # a private folder owned by the user
  local n=$1
  mkdir -p "$dir/$n/rt" "$dir/$n/home"
  chmod 755 "$dir" "$dir/$n"
  chmod 700 "$dir/$n/rt"
  chown -R $uid:$uid "$dir/$n"
}

# Waits up to 15 s for socket $2 of compositor $1.
wait_socket() {
  local n=$1 sock=$2 i pid
  pid=$(cat "$dir/$n/pid")
  for i in $(seq 300); do
    [ -S "$sock" ] && return 0
    if ! alive "$pid"; then log "$n exited at start"; tail -20 "$dir/$n/log" >&2; return 1; fi
    sleep 0.05
  done
  log "$n gave no socket within 15 s"; tail -20 "$dir/$n/log" >&2
  return 1
}

start() {
  stop
  rm -rf "$dir"
  mkdir -p "$dir"
  local env=()
  if command -v sway >/dev/null; then
    prepare sway
    : >"$dir/sway/config"
    # The config path marks the process for stop_pid.
    (as_user sway WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
      sway -c "$dir/sway/config" </dev/null >"$dir/sway/log" 2>&1 & echo $! >"$dir/sway/pid")
  fi
  if command -v kwin_wayland >/dev/null; then
    prepare kwin
    # A copy: the installed binary has file capabilities, which are refused here.
    cp /usr/bin/kwin_wayland "$dir/kwin/kwin_wayland"
    (as_user kwin QT_QPA_PLATFORM=offscreen "$dir/kwin/kwin_wayland" --virtual --no-lockscreen \
      --no-global-shortcuts --no-kactivities --socket wayland-k </dev/null >"$dir/kwin/log" 2>&1 &
      echo $! >"$dir/kwin/pid")
  fi
  if command -v mutter >/dev/null; then
    prepare mutter
    # Its session bus admits the tests' user as well as the compositor's.
    cat >"$dir/mutter/bus.conf" <<EOS
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/mutter/bus.sock</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOS
    cat >"$dir/mutter/run.sh" <<EOS
#!/bin/sh
cd "$dir/mutter"
dbus-daemon --config-file="$dir/mutter/bus.conf" --fork --print-address=3 --print-pid=4 3>bus.addr 4>bus.pid || exit 1
DBUS_SESSION_BUS_ADDRESS=\$(cat bus.addr) exec mutter --headless --wayland --no-x11 \
  --wayland-display=wayland-m --virtual-monitor 640x480
EOS
    chmod 755 "$dir/mutter/run.sh"
    (as_user mutter "$dir/mutter/run.sh" </dev/null >"$dir/mutter/log" 2>&1 & echo $! >"$dir/mutter/pid")
  fi
  if [ -f "$dir/sway/pid" ]; then
    wait_socket sway "$dir/sway/rt/wayland-1" || { stop; return 1; }
    env+=("SONORIX_WL_SWAY=$dir/sway/rt/wayland-1")
  fi
  if [ -f "$dir/kwin/pid" ]; then
    wait_socket kwin "$dir/kwin/rt/wayland-k" || { stop; return 1; }
    env+=("SONORIX_WL_KWIN=$dir/kwin/rt/wayland-k")
  fi
  if [ -f "$dir/mutter/pid" ]; then
    wait_socket mutter "$dir/mutter/rt/wayland-m" || { stop; return 1; }
    env+=("SONORIX_WL_MUTTER=$dir/mutter/rt/wayland-m" "SONORIX_WL_MUTTER_BUS=$(cat "$dir/mutter/bus.addr")")
  fi
  env+=("SONORIX_WL_UID=$uid")
  printf '%s\n' "${env[@]}" >"$run/wayland.env"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop RUNDIR" >&2; exit 2 ;;
esac
