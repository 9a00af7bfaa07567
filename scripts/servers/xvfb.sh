#!/usr/bin/env bash
# Two private X servers for the desktop tests: a bare Xvfb, and a second
# Xvfb with openbox as its window manager for the cases that need one. Each
# Xvfb picks a free display itself (-displayfd), listens on no TCP port and
# keeps its files under RUNDIR/xvfb.
#
#   xvfb.sh start RUNDIR   starts both and writes RUNDIR/xvfb.env
#   xvfb.sh stop RUNDIR    ends every process it started, by PID
#
# Variables in xvfb.env:
#   SONORIX_X_DISPLAY      the bare server, e.g. :7
#   SONORIX_X_WM_DISPLAY   the server with openbox
#   SONORIX_XVFB_DIR       the folder with pids and logs
set -euo pipefail

cmd=${1:-}
run=${2:-}
if [ -z "$cmd" ] || [ -z "$run" ]; then
  echo "usage: $0 start|stop RUNDIR" >&2
  exit 2
fi
mkdir -p "$run"
run=$(cd "$run" && pwd)
dir=$run/xvfb

log() { echo "xvfb.sh: $*" >&2; }

# shellcheck source=lib/process.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/process.sh"

stop() {
  [ -d "$dir" ] || return 0
  local f
  [ -f "$dir/openbox.pid" ] && stop_pid "$(cat "$dir/openbox.pid")" openbox
  for f in wm bare; do
    [ -f "$dir/$f.pid" ] && stop_pid "$(cat "$dir/$f.pid")" Xvfb
    rm -f "$dir/$f.pid"
  done
  rm -f "$dir/openbox.pid" "$run/xvfb.env"
}

# Starts one Xvfb; its display number goes to $dir/NAME.display.
start_xvfb() {
  local name=$1 pid i
  : >"$dir/$name.display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$dir/$name.display" </dev/null >"$dir/$name.log" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/$name.pid"
  for i in $(seq 100); do
    if ! alive "$pid"; then
      log "Xvfb ($name) exited at start"; cat "$dir/$name.log" >&2
      return 1
    fi
    [ -s "$dir/$name.display" ] && grep -q '^[0-9][0-9]*$' "$dir/$name.display" && return 0
    sleep 0.05
  done
  log "Xvfb ($name) gave no display within 5 s"
  return 1
}

start() {
  stop
  rm -rf "$dir"
  mkdir -p "$dir/home"
  start_xvfb bare || { stop; return 1; }
  start_xvfb wm || { stop; return 1; }
  local bare wm pid i
  bare=:$(head -n1 "$dir/bare.display")
  wm=:$(head -n1 "$dir/wm.display")

  # openbox with its stock configuration, a private home and no session.
  (
    export DISPLAY=$wm HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config XDG_CACHE_HOME=$dir/home/.cache
    exec openbox --sm-disable </dev/null >"$dir/openbox.log" 2>&1
  ) &
  pid=$!
  echo "$pid" >"$dir/openbox.pid"
  for i in $(seq 100); do
    if ! alive "$pid"; then
      log "openbox exited at start"; cat "$dir/openbox.log" >&2; stop; return 1
    fi
    if DISPLAY=$wm timeout 2 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
      break
    fi
    sleep 0.05
  done
  if ! DISPLAY=$wm timeout 2 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    log "openbox not managing $wm after 5 s"; stop; return 1
  fi
  cat >"$run/xvfb.env" <<EOF
SONORIX_X_DISPLAY=$bare
SONORIX_X_WM_DISPLAY=$wm
SONORIX_XVFB_DIR=$dir
EOF
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop RUNDIR" >&2; exit 2 ;;
esac
