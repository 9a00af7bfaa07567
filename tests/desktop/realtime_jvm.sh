#!/usr/bin/env bash
# JVMs run as an ordinary user (nobody) on a PulseAudio server of that user,
# with rtkit on the private system bus of scripts/servers/rtkit.sh:
# RealtimeAudioTest once as rtkit grants, then with rtkit absent, refusing
# and stopped; then the Java sound suites once, so that nothing there passes
# only because CI runs as root. Run by CTest as root (it drops to nobody for
# the JVMs and the sound server, and stops and continues rtkit itself).
#
#   realtime_jvm.sh JAVA JUNIT_JAR ONE_JAR TESTS_JAR SOURCE_DIR WORK_DIR
set -uo pipefail
java=$1 junit=$2 onejar=$3 testsjar=$4 src=$5 work=$6
: "${SONORIX_RTKIT_BUS:?scripts/servers/rtkit.sh was not started}"
[ "$(id -u)" = 0 ] || { echo "realtime_jvm.sh: needs root to drop to nobody"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
chown 65534:65534 "$work"
as_nobody() {
  setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/bin:/bin HOME="$work" "$@"
}
as_nobody bash "$src/scripts/servers/pulse.sh" start "$work/run" || { echo "realtime_jvm.sh: no sound server"; exit 1; }
trap 'kill -CONT "$SONORIX_RTKIT_PID" 2>/dev/null; echo yes >"$SONORIX_RTKIT_ANSWER"; as_nobody bash "$src/scripts/servers/pulse.sh" stop "$work/run"' EXIT
pulse_env=$(grep -E '^PULSE_' "$work/run/pulse.env" | tr '\n' ' ')

failed=0
run() {  # name, expected outcome, system bus[, JUnit class names]
  local name=$1 expect=$2 bus=$3 classes=${4:-.*RealtimeAudioTest} dir="$work/$1"
  as_nobody mkdir -p "$dir/cache"
  echo "== $name"
  # shellcheck disable=SC2086
  (cd "$dir" && as_nobody $pulse_env LC_ALL=C SONORIX_RT_EXPECT="$expect" DBUS_SYSTEM_BUS_ADDRESS="$bus" \
     DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus XDG_CACHE_HOME="$dir/cache" \
     "$java" -Xcheck:jni -Duser.home="$work" -jar "$junit" --class-path "$onejar:$testsjar" \
     --scan-classpath "$testsjar" --include-classname "$classes" \
     --disable-banner --details=tree --fail-if-no-tests) >"$dir/out.log" 2>&1
  local rc=$?
  cat "$dir/out.log"
  if [ $rc -ne 0 ] || grep -qE 'WARNING in native method|FATAL ERROR in native method' "$dir/out.log"; then
    echo "realtime_jvm.sh: $name failed"; failed=1
  fi
}

run granted granted "$SONORIX_RTKIT_BUS"
run absent none "$SONORIX_RTKIT_NONE_BUS"
echo no >"$SONORIX_RTKIT_ANSWER"
run refused none "$SONORIX_RTKIT_BUS"
echo yes >"$SONORIX_RTKIT_ANSWER"
kill -STOP "$SONORIX_RTKIT_PID"
run stopped none "$SONORIX_RTKIT_BUS"
kill -CONT "$SONORIX_RTKIT_PID"
run sound-suites granted "$SONORIX_RTKIT_BUS" '.*(MixerRealTest|PulseCallTest|PulseCommDeviceTest)'
grep -h 'SKIPPED' "$work"/*/out.log && failed=1  # nothing may skip here
exit $failed
