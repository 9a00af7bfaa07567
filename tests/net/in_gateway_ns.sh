#!/usr/bin/env bash
# Runs a test inside a namespace of the test gateway (scripts/servers/gateway.sh).
#   in_gateway_ns.sh lan|wan rootdesc|silent|discover COMMAND...
# rootdesc: SONORIX_TEST_GATEWAY_ROOTDESC names the gateway, for the test
#   copy of the library (tests/net/gateway_hook.cpp), which then skips discovery;
# silent: it names a server that accepts and never answers;
# discover: unset, so the library discovers by multicast.
# Exits 77 (skipped) when the gateway was not started.
set -euo pipefail
side=$1 mode=$2
shift 2
if [ -z "${SONORIX_GW_LAN_NS:-}" ] && [ -n "${SONORIX_RUN:-}" ] && [ -f "$SONORIX_RUN/gateway.env" ]; then
  set -a; . "$SONORIX_RUN/gateway.env"; set +a
fi
if [ -z "${SONORIX_GW_LAN_NS:-}" ]; then
  echo "in_gateway_ns.sh: no test gateway (scripts/servers/gateway.sh start RUNDIR, then source RUNDIR/gateway.env)" >&2
  exit 77
fi
case $side in
  lan) ns=$SONORIX_GW_LAN_NS ;;
  wan) ns=$SONORIX_GW_WAN_NS ;;
  *) echo "in_gateway_ns.sh: unknown side $side" >&2; exit 2 ;;
esac
case $mode in
  rootdesc) export SONORIX_TEST_GATEWAY_ROOTDESC=$SONORIX_GW_ROOTDESC ;;
  silent) export SONORIX_TEST_GATEWAY_ROOTDESC=$SONORIX_GW_SILENT ;;
  discover) unset SONORIX_TEST_GATEWAY_ROOTDESC ;;
  *) echo "in_gateway_ns.sh: unknown mode $mode" >&2; exit 2 ;;
esac
exec ip netns exec "$ns" "$@"
