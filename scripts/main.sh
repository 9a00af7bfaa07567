#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine (as root): installs the packages,
# builds the library and runs the command-line tool on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B out/build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build out/build -j "$(nproc)"
java -Djava.library.path=out/build -cp out/build/sonorix.jar voxlane.cli.Main devices
