#!/usr/bin/env bash
# A UPnP Internet gateway for the real port-mapping tests, built fresh on
# every start inside three network namespaces of its own:
#
#   lan (client 192.168.77.10, second host address .11)
#     <-veth->  gw (192.168.77.1 | 198.51.100.1, miniupnpd, nftables)
#     <-veth->  wan (198.51.100.2 and .3: STUN responder, WAN sender)
#
# No address or rule is added outside these namespaces, and no traffic leaves
# them. The gateway forwards WAN -> LAN only through its UPnP mappings.
#
#   gateway.sh start RUNDIR   builds the namespaces, starts the daemons and
#                             writes RUNDIR/gateway.env
#   gateway.sh stop RUNDIR    ends every daemon by its PID and deletes the
#                             namespaces
#
# Variables in gateway.env:
#   SONORIX_GW_LAN_NS, SONORIX_GW_WAN_NS  namespaces to run clients in
#   SONORIX_GW_ROOTDESC    the gateway's device description URL (handed to
#                          the test programs to skip discovery)
#   SONORIX_GW_SILENT      a description URL whose server accepts and never answers
#   SONORIX_GW_CLIENT      the client's LAN address
#   SONORIX_GW_OTHER_CLIENT  a second LAN address, standing for another host
#   SONORIX_GW_EXTERNAL    the external address the gateway reports
#   SONORIX_GW_WAN_SENDER  ADDR:PORT of the WAN sender ("SEND <port> <token>")
#   SONORIX_GW_DAEMON_PIDFILE  the gateway daemon's PID (tests pause it to
#                          stand for a gateway that stops answering)
set -euo pipefail

cmd=${1:-}
run=${2:-}
if [ -z "$cmd" ] || [ -z "$run" ]; then
  echo "usage: $0 start|stop RUNDIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
dir=$run/gateway
helper=$here/gateway_helper.py
python=/usr/bin/python3

lan_ip=192.168.77.10
other_ip=192.168.77.11
gw_lan_ip=192.168.77.1
gw_wan_ip=198.51.100.1
wan_ip=198.51.100.2
wan_ip2=198.51.100.3
http_port=5555
silent_port=5556
stun_port=3478
stun_port2=3479
sender_port=9999

log() { echo "gateway.sh: $*" >&2; }

# shellcheck source=lib/process.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/process.sh"

# Ends the process whose PID is in FILE, if it is still the one we started
# (its command line holds MARK).
stop_pid_file() {
  local file=$1 mark=$2
  [ -f "$file" ] || return 0
  local pid
  pid=$(cat "$file")
  rm -f "$file"
  stop_pid "$pid" "$mark"
}

stop() {
  [ -d "$dir" ] || return 0
  stop_pid_file "$dir/miniupnpd.pid.ours" "$dir/miniupnpd.conf"
  stop_pid_file "$dir/silent.pid" "$helper"
  stop_pid_file "$dir/sender.pid" "$helper"
  stop_pid_file "$dir/stun.pid" "$helper"
  if [ -f "$dir/namespaces" ]; then
    local ns
    while read -r ns; do
      [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null || true
    done <"$dir/namespaces"
    rm -f "$dir/namespaces"
  fi
  rm -f "$run/gateway.env"
}

# Starts NS CMD... in the background with its own log; its PID goes to FILE.
spawn() {
  local ns=$1 file=$2 logf=$3; shift 3
  ip netns exec "$ns" "$@" </dev/null >"$logf" 2>&1 &
  echo $! >"$file"
}

# Waits up to SECONDS for TEXT to appear in LOG while PIDFILE's process runs.
wait_log() {
  local logf=$1 text=$2 pidfile=$3 seconds=$4 i
  for i in $(seq $((seconds * 10))); do
    grep -qF "$text" "$logf" 2>/dev/null && return 0
    alive "$(cat "$pidfile")" || break
    sleep 0.1
  done
  log "timed out waiting for '$text' in $logf"
  cat "$logf" >&2 || true
  return 1
}

start() {
  stop
  rm -rf "$dir"
  mkdir -p "$dir"
  local tag lan gw wan
  tag=$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
  lan=sxgw-$tag-lan
  gw=sxgw-$tag-gw
  wan=sxgw-$tag-wan
  printf '%s\n' "$lan" "$gw" "$wan" >"$dir/namespaces"

  local ns
  for ns in "$lan" "$gw" "$wan"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
  done
  # veth pairs are made inside the gateway namespace, so no interface ever
  # appears in the host's namespace.
  ip -n "$gw" link add lan1 type veth peer name lan0 netns "$lan"
  ip -n "$gw" link add wan1 type veth peer name wan0 netns "$wan"

  ip -n "$lan" addr add "$lan_ip/24" dev lan0
  ip -n "$lan" addr add "$other_ip/24" dev lan0
  ip -n "$lan" link set lan0 up
  ip -n "$lan" route add default via "$gw_lan_ip"

  ip -n "$gw" addr add "$gw_lan_ip/24" dev lan1
  ip -n "$gw" addr add "$gw_wan_ip/24" dev wan1
  ip -n "$gw" link set lan1 up
  ip -n "$gw" link set wan1 up
  ip netns exec "$gw" sysctl -q -w net.ipv4.ip_forward=1

  ip -n "$wan" addr add "$wan_ip/24" dev wan0
  ip -n "$wan" addr add "$wan_ip2/24" dev wan0
  ip -n "$wan" link set wan0 up
  ip -n "$wan" route add default via "$gw_wan_ip"

  # The daemon's chains must exist before it starts. WAN -> LAN is dropped
  # unless a UPnP mapping accepts it.
  cat >"$dir/ruleset.nft" <<EOF
table inet filter {
  chain miniupnpd { }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "lan1" oifname "wan1" accept
    jump miniupnpd
  }
  chain prerouting {
    type nat hook prerouting priority dstnat; policy accept;
    jump prerouting_miniupnpd
  }
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    jump postrouting_miniupnpd
    oifname "wan1" masquerade
  }
}
EOF
  ip netns exec "$gw" nft -f "$dir/ruleset.nft"

  # Wait for the veth carriers (a moment after the links are set up).
  local i
  for i in $(seq 50); do
    ip -n "$lan" link show lan0 | grep -q LOWER_UP &&
      ip -n "$wan" link show wan0 | grep -q LOWER_UP &&
      ip -n "$gw" link show lan1 | grep -q LOWER_UP &&
      ip -n "$gw" link show wan1 | grep -q LOWER_UP && break
    sleep 0.1
  done

  spawn "$wan" "$dir/stun.pid" "$dir/stun.log" \
    "$python" "$helper" stun "$wan_ip" "$wan_ip2" "$stun_port" "$stun_port2"
  wait_log "$dir/stun.log" "stun: ready" "$dir/stun.pid" 5
  spawn "$wan" "$dir/sender.pid" "$dir/sender.log" \
    "$python" "$helper" wan-sender "$wan_ip" "$sender_port" "$wan_ip2" "$gw_wan_ip"
  wait_log "$dir/sender.log" "wan-sender: ready" "$dir/sender.pid" 5
  spawn "$gw" "$dir/silent.pid" "$dir/silent.log" \
    "$python" "$helper" silent "$gw_lan_ip" "$silent_port"
  wait_log "$dir/silent.log" "silent: ready" "$dir/silent.pid" 5

  cat >"$dir/miniupnpd.conf" <<EOF
ext_ifname=wan1
listening_ip=lan1
http_port=$http_port
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
system_uptime=no
ipv6_disable=yes
notify_interval=60
clean_ruleset_interval=0
uuid=3f1c2a5e-7b0d-4c11-9a6e-5d0b8e2f4a17
lease_file=$dir/miniupnpd.leases
ext_perform_stun=yes
ext_stun_host=$wan_ip
ext_stun_port=$stun_port
allow 1024-65535 192.168.77.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
  spawn "$gw" "$dir/miniupnpd.pid.ours" "$dir/miniupnpd.log" \
    /usr/sbin/miniupnpd -d -f "$dir/miniupnpd.conf" -P "$dir/miniupnpd.pid"
  local url=http://$gw_lan_ip:$http_port/rootDesc.xml
  ip netns exec "$lan" "$python" "$helper" wait-http "$url" 15 || {
    log "miniupnpd did not come up"
    cat "$dir/miniupnpd.log" >&2 || true
    return 1
  }

  cat >"$run/gateway.env.tmp" <<EOF
SONORIX_GW_LAN_NS=$lan
SONORIX_GW_WAN_NS=$wan
SONORIX_GW_ROOTDESC=$url
SONORIX_GW_SILENT=http://$gw_lan_ip:$silent_port/rootDesc.xml
SONORIX_GW_CLIENT=$lan_ip
SONORIX_GW_OTHER_CLIENT=$other_ip
SONORIX_GW_EXTERNAL=$gw_wan_ip
SONORIX_GW_WAN_SENDER=$wan_ip:$sender_port
SONORIX_GW_DAEMON_PIDFILE=$dir/miniupnpd.pid.ours
EOF
  mv "$run/gateway.env.tmp" "$run/gateway.env"
  log "gateway ready in $gw ($url)"
}

case $cmd in
  start)
    mkdir -p "$run"
    # Anything that fails on the way tears down what was built.
    trap 'rc=$?; [ $rc -eq 0 ] || stop; exit $rc' EXIT
    start
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop RUNDIR" >&2; exit 2 ;;
esac
