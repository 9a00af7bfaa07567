#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine (as root): installs the
# packages, builds the library five ways (plain for the JVM, with
# AddressSanitizer + UndefinedBehaviorSanitizer, with ThreadSanitizer, the
# boundary fuzzer with clang, and the Windows DLL cross-built with mingw-w64),
# starts the servers the tests use, runs every suite through CTest and stops
# the servers again. The plain build's CTest summary comes last.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

bash scripts/install-deps.sh || exit 1

build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs" || return 1
}
mkdir -p out
# Every build compiles speexdsp from Debian's source package.
bash scripts/fetch-speexdsp-source.sh || exit 1
build out/build -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
build out/build-asan -DCMAKE_BUILD_TYPE=Debug -DSONORIX_SANITIZE=address,undefined \
  -DSONORIX_JAVA_TESTS=OFF -DSONORIX_BENCHMARKS=OFF || exit 1
build out/build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONORIX_SANITIZE=thread \
  -DSONORIX_JAVA_TESTS=OFF -DSONORIX_BENCHMARKS=OFF || exit 1
# The boundary fuzzer: clang with libFuzzer, ASan and UBSan; its target and
# the sound backend, both under clang's thread-safety analysis (-Wthread-safety
# -Werror). CI runs a fixed number of inputs; scripts/fuzz.sh runs it for longer.
cmake -S . -B out/build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONORIX_SANITIZE=address,undefined -DSONORIX_FUZZ=ON \
  -DSONORIX_JAVA_TESTS=OFF -DSONORIX_BENCHMARKS=OFF >out/build-fuzz.configure.log 2>&1 \
  || { cat out/build-fuzz.configure.log; exit 1; }
cmake --build out/build-fuzz -j "$jobs" --target sonorix_fuzz_boundary sonorix_native_backend || exit 1
# sonorix.dll, cross-built; its tests run under Wine in out/build's CTest.
build out/build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
# The one jar (out/build/dist/sonorix-VERSION.jar): libsonorix.so with the DLL just built.
cmake out/build -DSONORIX_WINDOWS_DLL="$root/out/build-win/sonorix.dll" >>out/build.configure.log 2>&1 \
  || { cat out/build.configure.log; exit 1; }
cmake --build out/build -j "$jobs" --target sonorix_dist_jar || exit 1

# Servers: each script starts its server and writes the variables its
# clients need into RUN/<name>.env.
export SONORIX_RUN="$root/out/run"
rm -rf "$SONORIX_RUN"; mkdir -p "$SONORIX_RUN"
servers=()
stop_servers() {
  for (( i=${#servers[@]}-1; i>=0; i-- )); do
    bash "${servers[$i]}" stop "$SONORIX_RUN" || true
  done
}
trap stop_servers EXIT
for s in scripts/servers/*.sh; do
  [ -e "$s" ] || continue
  servers+=("$s")
  if ! bash "$s" start "$SONORIX_RUN"; then
    echo "test.sh: could not start $(basename "$s" .sh)"; exit 1
  fi
done
for e in "$SONORIX_RUN"/*.env; do
  [ -e "$e" ] || continue
  set -a; . "$e"; set +a
done

failed=0
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# Suites against the real servers run one at a time: audio through a sound
# server starved by parallel sanitizer runs would test the machine, not us.
ctest --test-dir out/build-asan -j "$jobs" --output-on-failure -LE 'main|java|tsan-only|real' || failed=1
ctest --test-dir out/build-asan --output-on-failure -L real -LE 'main|java|tsan-only' || failed=1
ctest --test-dir out/build-tsan -j "$jobs" --output-on-failure -L tsan -LE real || failed=1
ctest --test-dir out/build-tsan --output-on-failure -L tsan -L real || failed=1
ctest --test-dir out/build-fuzz -j "$jobs" --output-on-failure -L fuzz || failed=1
# PipeWire round, against the private PipeWire of scripts/servers/pipewire.sh
# (suites that start a server of their own start a PipeWire too): the
# AddressSanitizer build's real sound suites (the two-call run for 10 s
# instead of 30), then the plain build's sound suites (label "sound"), whose
# skips are listed. No suite is run twice.
pw_start=$(date +%s)
SONORIX_TWO_CALLS_SECONDS=10 bash scripts/on-pipewire.sh ctest --test-dir out/build-asan --output-on-failure \
  -L sound -L real -LE 'main|java|tsan-only' || failed=1
bash scripts/on-pipewire.sh ctest --test-dir out/build --output-on-failure -L sound || failed=1
grep -h -A1 ': Skipped$' out/build/Testing/Temporary/LastTest.log | grep -v -e '^--$' -e ': Skipped$' \
  | sed 's/^/test.sh: skipped on PipeWire: /' || true
grep -h -o 'SKIPPED: .*' out/build/Testing/Temporary/LastTest.log | sed 's/^SKIPPED: /test.sh: skipped on PipeWire: /' || true
echo "test.sh: PipeWire round took $(( $(date +%s) - pw_start )) s"
# The plain build last: its summary is the run's closing line.
ctest --test-dir out/build --output-on-failure -L 'main|java' || failed=1
exit $failed
