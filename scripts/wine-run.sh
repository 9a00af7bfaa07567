#!/usr/bin/env bash
# Runs a Windows program under Wine inside a private network namespace
# (loopback only), with the display and sound server of scripts/servers/
# wine.sh. Arguments that are absolute Unix paths are passed as Z: paths.
#   wine-run.sh PROGRAM.exe [ARGS...]
# SONORIX_WINEDEBUG replaces WINEDEBUG=-all (Wine's trace channels).
# Without SONORIX_WINEPREFIX in the environment (a run outside test.sh) it
# starts that world for this one run and stops it afterwards.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:?program}; shift
if [ ! -f "$exe" ]; then
  echo "wine-run: $exe does not exist: build the Windows tree first (scripts/test.sh builds out/build-win)"
  exit 1
fi
own=""
if [ -z "${SONORIX_WINEPREFIX:-}" ]; then
  own=$(mktemp -d)
  trap 'bash "$root/scripts/servers/wine.sh" stop "$own"; rm -rf "$own"' EXIT
  bash "$root/scripts/servers/wine.sh" start "$own" >/dev/null || exit 1
  # shellcheck disable=SC1091
  . "$own/wine.env"
fi
winpath() { case "$1" in /*) printf 'Z:%s' "${1//\//\\}" ;; *) printf '%s' "$1" ;; esac; }
args=("$(winpath "$exe")")
for a in "$@"; do args+=("$(winpath "$a")"); done
unshare -n sh -c 'ip link set lo up && exec "$@"' sh \
  env WINEPREFIX="$SONORIX_WINEPREFIX" WINEDEBUG="${SONORIX_WINEDEBUG:--all}" WINEARCH=win64 WINEDLLOVERRIDES="mscoree=;mshtml=" \
      DISPLAY="$SONORIX_WINE_DISPLAY" PULSE_SERVER="$SONORIX_WINE_PULSE_SERVER" \
      XDG_RUNTIME_DIR="$SONORIX_WINE_PULSE_RUNTIME" \
      timeout -k 5 "${SONORIX_WINE_TIMEOUT:-180}" wine "${args[@]}"
