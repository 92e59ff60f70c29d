#!/usr/bin/env bash
# The default job in memory: `huemill 64 96` in /dev/shm against save_floor.
#   bench/palette/default_job_floor.sh [build-dir] [runs]
set -euo pipefail
here=$(dirname "$0")
exec "$here/floor_ratio.sh" "${1:-build}" 64 96 "${2:-101}" /dev/shm
