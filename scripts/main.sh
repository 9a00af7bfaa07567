#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine (as root): installs the packages,
# builds the library, the jar and the command-line tool, then cleans the
# sample call offline (echo cancellation and noise suppression through the
# real JNI boundary), prints its echo figures against the near talker alone
# (echo reduction where only the far end talks, the near talker's survival
# in double talk, the convergence time) and lists the sound devices, if a
# sound server is reached.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B out/build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build out/build -j "$(nproc)"
mkdir -p out/main
out/build/sonorix enhance --near out/build/sample/near.wav --far out/build/sample/far.wav \
  --reference out/build/sample/reference.wav --out out/main/clean.wav
# Without a sound server the tool says so (exit 1); the main job is done all the same.
out/build/sonorix devices || true
