#!/usr/bin/env bash
# A long run of the boundary fuzzer (CI runs a short, fixed one): builds
# out/build-fuzz with clang, libFuzzer, AddressSanitizer and UBSan, and
# fuzzes for SECONDS (default 3600) in JOBS parallel processes (default 2).
# New inputs collect in out/fuzz-corpus; an input that breaks a rule or
# crashes is written to out/fuzz-findings/ and stops that process.
#
#   bash scripts/fuzz.sh [SECONDS] [JOBS]
#
# Replay a finding with its calls printed:
#   out/build-fuzz/tests/fuzz/sonorix_fuzz_boundary out/fuzz-findings/crash-…
#   out/build/tests/fuzz/sonorix_fuzz_replay -v out/fuzz-findings/crash-…
# Once fixed, keep it: copy it to tests/fuzz/regressions/ (fuzz_replay runs
# every file there in the sanitizer build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-3600}
jobs=${2:-2}

cmake -S . -B out/build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONORIX_SANITIZE=address,undefined -DSONORIX_FUZZ=ON \
  -DSONORIX_JAVA_TESTS=OFF -DSONORIX_BENCHMARKS=OFF >out/build-fuzz.configure.log
cmake --build out/build-fuzz -j "$(nproc)" --target sonorix_fuzz_boundary

mkdir -p out/fuzz-corpus out/fuzz-findings out/fuzz-run
cd out/fuzz-run  # the library's log file, while a program raises the log level, lands here
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
exec "$root/out/build-fuzz/tests/fuzz/sonorix_fuzz_boundary" \
  -fork="$jobs" -ignore_crashes=0 -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -max_len=2048 \
  -artifact_prefix="$root/out/fuzz-findings/" -print_final_stats=1 \
  "$root/out/fuzz-corpus" "$root/tests/fuzz/corpus" "$root/tests/fuzz/regressions"
