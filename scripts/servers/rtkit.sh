#!/usr/bin/env bash
# A private system bus with rtkit-daemon for the real-time tests, as a
# desktop has it, with nothing under /etc changed: a dbus-daemon of its own
# (socket under RUNDIR/rtkit), a stand-in polkit authority on it (a
# container has no login session, so the real polkit would refuse), and
# rtkit-daemon pointed at it. A second bus without rtkit stands for a
# machine that has none. And the realtime portal (xdg-desktop-portal, run
# as nobody on a session bus of its own, asking the rtkit above), the last
# way an ordinary user's process has.
#
#   rtkit.sh start RUNDIR   starts them and writes RUNDIR/rtkit.env
#   rtkit.sh stop RUNDIR    ends every process it started, by PID
#
# Variables in rtkit.env:
#   SONORIX_RTKIT_BUS      the bus with rtkit (a DBUS_SYSTEM_BUS_ADDRESS value)
#   SONORIX_RTKIT_NONE_BUS a bus without rtkit
#   SONORIX_RTKIT_PID      rtkit-daemon's PID (tests stop and continue it)
#   SONORIX_RTKIT_ANSWER   a file: "yes" (the default) lets the authority
#                          grant, "no" makes it refuse
#   SONORIX_PORTAL_BUS     the portal's session bus (left out when
#                          xdg-desktop-portal is not installed)
set -euo pipefail

cmd=${1:-}
run=${2:-}
if [ -z "$cmd" ] || [ -z "$run" ]; then
  echo "usage: $0 start|stop RUNDIR" >&2
  exit 2
fi
mkdir -p "$run"
run=$(cd "$run" && pwd)
dir=$run/rtkit
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

log() { echo "rtkit.sh: $*" >&2; }

# shellcheck source=lib/process.sh
. "$here/lib/process.sh"

stop() {
  [ -d "$dir" ] || return 0
  [ -f "$dir/rtkit.pid" ] && { kill -CONT "$(cat "$dir/rtkit.pid")" 2>/dev/null || true; stop_pid "$(cat "$dir/rtkit.pid")" rtkit-daemon; }
  [ -f "$dir/authority.pid" ] && stop_pid "$(cat "$dir/authority.pid")" polkit_standin.py
  [ -f "$dir/portal.pid" ] && stop_pid "$(cat "$dir/portal.pid")" xdg-desktop-portal
  local b
  for b in bus nobus session; do
    [ -f "$dir/$b.pid" ] && stop_pid "$(cat "$dir/$b.pid")" "$dir/$b.conf"
  done
  rm -f "$dir"/*.pid "$run/rtkit.env"
}

bus_conf() {  # a bus (system-style, or session) that every local user may use
  cat <<EOC
<busconfig>
  <type>${2:-system}</type>
  <listen>unix:path=$dir/$1.sock</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOC
}

start_bus() {
  local b=$1
  bus_conf "$b" "${2:-system}" >"$dir/$b.conf"
  dbus-daemon --config-file="$dir/$b.conf" --fork --print-address=3 --print-pid=4 \
    3>"$dir/$b.addr" 4>"$dir/$b.pid" </dev/null >"$dir/$b.log" 2>&1 || { log "bus $b did not start"; return 1; }
}

# Waits up to 5 s until NAME has an owner on the bus at ADDRESS.
wait_name() {
  local addr=$1 name=$2 i
  for i in $(seq 100); do
    timeout 2 dbus-send --bus="$addr" --print-reply --dest=org.freedesktop.DBus \
      /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:"$name" 2>/dev/null \
      | grep -q 'boolean true' && return 0
    sleep 0.05
  done
  log "$name did not appear on the bus within 5 s"
  return 1
}

start() {
  stop
  rm -rf "$dir"
  mkdir -p "$dir"
  chmod 755 "$dir"
  start_bus bus || { stop; return 1; }
  start_bus nobus || { stop; return 1; }
  local addr pid
  addr=$(head -n1 "$dir/bus.addr")
  echo yes >"$dir/answer"
  chmod 644 "$dir/answer"
  DBUS_SYSTEM_BUS_ADDRESS=$addr /usr/bin/python3 "$here/polkit_standin.py" "$dir/answer" </dev/null >"$dir/authority.log" 2>&1 &
  echo $! >"$dir/authority.pid"
  wait_name "$addr" org.freedesktop.PolicyKit1 || { cat "$dir/authority.log" >&2; stop; return 1; }
  # rtkit sets RLIMIT_FSIZE 0 for itself: it logs through a pipe, never
  # to a file.
  DBUS_SYSTEM_BUS_ADDRESS=$addr /usr/libexec/rtkit-daemon --stderr --no-canary \
    --actions-per-burst-max=10000 --threads-per-user-max=10000 --processes-per-user-max=10000 \
    </dev/null > >(exec cat >"$dir/rtkit.log" 2>/dev/null) 2>&1 &
  pid=$!
  echo "$pid" >"$dir/rtkit.pid"
  wait_name "$addr" org.freedesktop.RealtimeKit1 || { cat "$dir/rtkit.log" >&2; stop; return 1; }
  local portal=""
  if [ -x /usr/libexec/xdg-desktop-portal ]; then
    start_bus session session || { stop; return 1; }
    mkdir -p "$dir/portal/rt"
    chmod 700 "$dir/portal/rt"
    chown -R 65534:65534 "$dir/portal"
    portal=$(head -n1 "$dir/session.addr")
    (exec setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/bin:/bin HOME="$dir/portal" \
      XDG_RUNTIME_DIR="$dir/portal/rt" DBUS_SESSION_BUS_ADDRESS="$portal" DBUS_SYSTEM_BUS_ADDRESS="$addr" \
      /usr/libexec/xdg-desktop-portal </dev/null >"$dir/portal.log" 2>&1) &
    echo $! >"$dir/portal.pid"
    wait_name "$portal" org.freedesktop.portal.Desktop || { cat "$dir/portal.log" >&2; stop; return 1; }
  fi
  cat >"$run/rtkit.env" <<EOV
SONORIX_RTKIT_BUS=$addr
SONORIX_RTKIT_NONE_BUS=$(head -n1 "$dir/nobus.addr")
SONORIX_RTKIT_PID=$pid
SONORIX_RTKIT_ANSWER=$dir/answer
EOV
  [ -z "$portal" ] || echo "SONORIX_PORTAL_BUS=$portal" >>"$run/rtkit.env"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop RUNDIR" >&2; exit 2 ;;
esac
