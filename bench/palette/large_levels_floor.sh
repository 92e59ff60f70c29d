#!/usr/bin/env bash
# A large level count: `huemill 1000000 96` (1.8 GB of tables) against
# save_floor writing the same bytes, the seven shade files at once, in a
# folder under DIR (default /dev/shm; a folder on a disk measures the disk
# too, and there the floor's sync of each file costs what the save path's
# does: pass --no-sync as FLOOR-OPTION where huemill's save has none).
#   bench/palette/large_levels_floor.sh [build-dir] [runs] [dir] [levels] [floor-options...]
set -euo pipefail
here=$(dirname "$0")
build=${1:-build}
exec "$here/floor_ratio.sh" "$build" "${4:-1000000}" 96 "${2:-5}" "${3:-/dev/shm}" --parallel "${@:5}"
