#!/usr/bin/env bash
# The one jar on a machine that has nothing but a JRE: a minimal Debian 12
# root made with mmdebstrap, and the jar run in it with a probe class
# (tests/bare/java/BareProbe.java) on the class path beside it and nothing
# else (no java.library.path, no LD_LIBRARY_PATH).
#
#   bare-root.sh JAR PROBE_CLASSES
#
# 1. "bare": openjdk-17-jre-headless and what it pulls in; no sound server
#    client, no X11, no sonic, no miniupnpc. Every method answers: no
#    devices, the desktop's failure codes, a working enhancer.
# 2. "pulse": the same with libpulse0 added, and the private test server's
#    socket (PULSE_SERVER, scripts/servers/pulse.sh) bound in: the server's
#    devices are listed and a short loopback call carries a tone. Skipped,
#    exit 77, when PULSE_SERVER is not set.
#
# The roots are cached under /var/cache/sonorix (SONORIX_ROOT_CACHE), one per
# package list; a new list makes a new root. Each run gets a read-only view
# of the root, with a fresh /proc, /tmp and home, in its own mount, PID,
# network (loopback only) and IPC namespaces, as an ordinary user. Root only.
set -euo pipefail
jar=$(realpath "$1")
probe=$(realpath "$2")
cache=${SONORIX_ROOT_CACHE:-/var/cache/sonorix}
suite=bookworm
jre=openjdk-17-jre-headless

log() { echo "bare-root: $*"; }

# make_root NAME PACKAGES: the cached root for that package list, made once.
make_root() {
  local packages=$2 key dir lockfd
  key=$(printf '%s\n' "$suite" "$packages" "$(mmdebstrap --version)" | sha256sum | cut -c1-16)
  dir=$cache/root-$1-$key
  mkdir -p "$cache"
  # One maker per root: runs at once on one machine wait for it, then share it.
  exec {lockfd}>"$dir.lock"
  flock "$lockfd"
  if [ -x "$dir/usr/bin/java" ]; then
    exec {lockfd}>&-
    log "$1 root: cached $dir" >&2
    echo "$dir"
    return
  fi
  rm -rf "$dir.part"
  local t0=$SECONDS
  # --variant=apt: essential packages and apt, then the JRE's dependencies.
  if ! mmdebstrap --quiet --variant=apt --include="$packages" "$suite" "$dir.part" >"$cache/$1.log" 2>&1; then
    tail -n 20 "$cache/$1.log" >&2
    log "mmdebstrap of the $1 root failed" >&2
    exec {lockfd}>&-
    return 1
  fi
  rm -rf "$dir.part/var/cache/apt/archives/"*.deb "$dir.part/var/lib/apt/lists/"*_Packages
  mv "$dir.part" "$dir"
  exec {lockfd}>&-
  log "$1 root: made $dir in $((SECONDS - t0)) s ($(du -sm "$dir" | cut -f1) MB)" >&2
  echo "$dir"
}

# run_in ROOT MODE [SOCKET]: the probe in the root; its exit code.
run_in() {
  local root=$1 mode=$2 socket=${3:-}
  # What the root must lack for the run to prove anything.
  if [ "$mode" = bare ]; then
    local lib
    for lib in libpulse.so.0 libX11.so.6 libXss.so.1 libsonic.so.0 libminiupnpc.so.17 libspeexdsp.so.1; do
      if [ -n "$(find "$root/usr/lib" "$root/lib" -name "$lib" -print -quit 2>/dev/null)" ]; then
        log "the bare root holds $lib"; return 1
      fi
    done
  fi
  SONORIX_JAR=$jar SONORIX_PROBE=$probe SONORIX_SOCKET=$socket \
  unshare --mount --pid --net --ipc --uts --fork --kill-child -- bash -euc '
    root=$1 mode=$2
    mount --make-rprivate /
    ip link set lo up 2>/dev/null || true
    # A mount point of its own (a root that is none upsets the JRE), read-only
    # so that the cached root stays as it was made.
    mount --bind "$root" "$root"
    mount -o remount,bind,ro "$root"
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    mount -t tmpfs -o mode=755 tmpfs "$root/home"
    for d in null zero random urandom; do
      [ -c "$root/dev/$d" ] || { echo "bare-root: $root/dev/$d missing"; exit 1; }
    done
    mkdir -p "$root/home/user" "$root/tmp/sonorix/probe"
    chown 65534:65534 "$root/home/user"
    touch "$root/tmp/sonorix/sonorix.jar"
    mount --bind -o ro "$SONORIX_JAR" "$root/tmp/sonorix/sonorix.jar"
    mount --bind -o ro "$SONORIX_PROBE" "$root/tmp/sonorix/probe"
    env=(HOME=/home/user USER=nobody PATH=/usr/bin:/bin LANG=C.UTF-8)
    if [ -n "$SONORIX_SOCKET" ]; then
      mkdir -p "$root/tmp/pulse"
      touch "$root/tmp/pulse/native"
      mount --bind "$SONORIX_SOCKET" "$root/tmp/pulse/native"
      env+=(PULSE_SERVER=unix:/tmp/pulse/native)
    fi
    exec chroot --userspec=65534:65534 "$root" /usr/bin/env -i "${env[@]}" \
      java -Xcheck:jni -Duser.home=/home/user -cp /tmp/sonorix/sonorix.jar:/tmp/sonorix/probe BareProbe "$mode"
  ' bare-root "$root" "$mode"
}

if [ "$(id -u)" != 0 ]; then
  log "needs root (mmdebstrap, namespaces, mounts): skipped"
  exit 77
fi
command -v mmdebstrap >/dev/null || { log "mmdebstrap is not installed (scripts/install-deps.sh)"; exit 1; }
t0=$SECONDS
# The second root is made meanwhile.
pulse_made=$(mktemp)
trap 'rm -f "$pulse_made"' EXIT
maker=
if [ -n "${PULSE_SERVER:-}" ]; then
  make_root pulse "$jre,libpulse0" >"$pulse_made" &
  maker=$!
fi
bare=$(make_root bare "$jre")
t1=$SECONDS
log "bare run: JRE only"
run_in "$bare" bare || { log "FAILED in the bare root"; exit 1; }
t2=$SECONDS
log "bare root: $((t1 - t0)) s to get it, $((t2 - t1)) s to run"
if [ -z "${PULSE_SERVER:-}" ]; then
  log "PULSE_SERVER is not set: the run with the sound server is skipped"
  exit 77
fi
socket=${PULSE_SERVER#unix:}
[ -S "$socket" ] || { log "PULSE_SERVER $PULSE_SERVER is no socket"; exit 1; }
wait "$maker" || { log "no root with libpulse"; exit 1; }
withpulse=$(cat "$pulse_made")
t3=$SECONDS
log "pulse run: JRE and libpulse0, the test server bound in"
run_in "$withpulse" pulse "$socket" || { log "FAILED in the root with libpulse"; exit 1; }
log "pulse root: $((t3 - t2)) s to get it, $((SECONDS - t3)) s to run; $((SECONDS - t0)) s in all"
