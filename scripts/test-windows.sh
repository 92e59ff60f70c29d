#!/usr/bin/env bash
# Builds the Windows programs and their test suite (scripts/build-windows.sh)
# and runs the suite under Wine. A Linux build of the two programs goes into
# build-windows/linux-reference first: the suite checks that the Windows
# programs write byte for byte the same files.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="${BUILD_JOBS:-$(nproc)}"
reference="$root/build-windows/linux-reference"

./scripts/build-windows.sh -DHUEMILL_LINUX_PROGRAMS="$reference"

echo "== Linux programs to compare with"
cmake -S . -B "$reference" -DCMAKE_BUILD_TYPE=Release -DHUEMILL_BUILD_TESTS=OFF \
  -DHUEMILL_BUILD_BENCH=OFF >/dev/null
cmake --build "$reference" -j "$jobs" --target huemill reseal >/dev/null

echo "== Windows tests under Wine"
prefix="$root/build-windows/wine-prefix"
mkdir -p "$prefix"
# One Wine server for the whole suite, started first (one left from an
# earlier run is ended): by default it stops a few seconds after its last
# program, and a test program started as it stops can fail before printing
# anything.
env WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
env WINEPREFIX="$prefix" wineserver -p
trap 'env WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true' EXIT
# Wine makes its prefix on the first start (some seconds); do it once here
# rather than in whichever test comes first.
env WINEPREFIX="$prefix" WINEDEBUG=-all DISPLAY= WAYLAND_DISPLAY= \
  wine cmd /c exit 0 >/dev/null 2>&1 || true
ctest --test-dir build-windows --output-on-failure -j "$jobs" --timeout 300
