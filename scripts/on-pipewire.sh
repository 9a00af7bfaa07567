#!/usr/bin/env bash
# on-pipewire.sh COMMAND...: runs COMMAND with the PulseAudio client
# variables pointed at the private PipeWire that scripts/servers/pipewire.sh
# started (its variables, SONORIX_PW_*, come from RUN/pipewire.env, sourced
# by the caller or read here from $SONORIX_RUN/pipewire.env). Suites that
# start a server of their own get a PipeWire too (SONORIX_SOUND_SERVER).
set -euo pipefail
if [ -z "${SONORIX_PW_PULSE_SERVER:-}" ] && [ -n "${SONORIX_RUN:-}" ] && [ -f "$SONORIX_RUN/pipewire.env" ]; then
  set -a; . "$SONORIX_RUN/pipewire.env"; set +a
fi
if [ -z "${SONORIX_PW_PULSE_SERVER:-}" ]; then
  echo "on-pipewire.sh: no PipeWire server (start scripts/servers/pipewire.sh first)" >&2
  exit 1
fi
export PULSE_SERVER=$SONORIX_PW_PULSE_SERVER
export PULSE_COOKIE=$SONORIX_PW_PULSE_COOKIE
export PULSE_CLIENTCONFIG=$SONORIX_PW_PULSE_CLIENTCONFIG
export SONORIX_PULSE_DIR=$SONORIX_PW_DIR
export SONORIX_PULSE_PID=$SONORIX_PW_PULSE_PID
export SONORIX_SOUND_SERVER=pipewire
exec "$@"
