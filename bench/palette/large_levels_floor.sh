#!/usr/bin/env bash
# A large level count on disk: `huemill 1000000 96` (1.8 GB of tables)
# against save_floor writing the same bytes, in a folder under DIR (default
# the build folder, on the disk the work is on).
#   bench/palette/large_levels_floor.sh [build-dir] [runs] [dir] [levels]
set -euo pipefail
here=$(dirname "$0")
build=${1:-build}
exec "$here/floor_ratio.sh" "$build" "${4:-1000000}" 96 "${2:-5}" "${3:-$build}"
