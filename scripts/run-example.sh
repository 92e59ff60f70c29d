#!/usr/bin/env bash
# Installs what building needs where it is missing (g++, cmake, make), builds
# huemill and reseal in build/ and runs "huemill 64 96" on our sample inputs
# in a fresh output folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
./scripts/setup.sh build
# A new build folder leaves the tests out (GoogleTest may not be installed);
# one configured before keeps its settings.
tests=()
[[ -f build/CMakeCache.txt ]] || tests=(-DHUEMILL_BUILD_TESTS=OFF)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${tests[@]}" >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}" --target huemill reseal >/dev/null
out="$root/out/run-$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$out"
cp examples/gloam.pal examples/gamma.dat "$out/"
cd "$out"
status=0
"$root/build/huemill" 64 96 || status=$?
echo
echo "huemill exited with status $status; the tables are in $out:"
ls -l "$out"
exit "$status"
