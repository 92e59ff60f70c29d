#!/usr/bin/env bash
# Every whole-run goal of reseal, one after the other, each side by side
# with its floor in one run.
# Usage: bench/reseal/goals.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
echo "processor: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'); $(nproc) CPUs"
"$here/small_maps.sh" "$build" 2000 4 256 8 1.3
"$here/small_maps.sh" "$build" 10000 4 4 8 2 11
"$here/small_maps.sh" "$build" 20 64 64 1 1.2 41
"$here/large_map.sh" "$build" 1024 11 0.35
"$here/large_map.sh" "$build" 63 21 1.0
