#!/usr/bin/env bash
# 4,096 levels in memory: `huemill 4096 96` in /dev/shm against save_floor
# (one file after the other, as huemill's files are named one after the other).
#   bench/palette/levels_4096_floor.sh [build-dir] [runs] [floor-options...]
set -euo pipefail
here=$(dirname "$0")
exec "$here/floor_ratio.sh" "${1:-build}" 4096 96 "${2:-51}" /dev/shm "${@:3}"
