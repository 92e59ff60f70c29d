#!/usr/bin/env bash
# The default job with translucencies far outside 0-256, whose blends take
# the 64-bit key search, against the same job at 96, in one fresh folder
# under DIR (default /dev/shm), alternating, RUNS times each; prints the
# median wall times and each one's ratio to the job at 96.
#   bench/palette/far_translucency.sh [build-dir] [runs] [dir]
set -euo pipefail
build=$(realpath "${1:-build}") runs=${2:-51} dir=${3:-/dev/shm}
root=$(cd "$(dirname "$0")/../.." && pwd)
huemill="$build/huemill"
measure="$build/bench/palette/measure_run"
for program in "$huemill" "$measure"; do
    [[ -x $program ]] || { echo "build $program first" >&2; exit 1; }
done
work=$(mktemp -d "$dir/huemill-far.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$root/examples/gloam.pal" "$root/examples/gamma.dat" "$work/"
cd "$work"

values=(96 60000 2147483647 -2147483647)
declare -A wall
for w in "${values[@]}"; do "$measure" "$huemill" 64 "$w" >/dev/null; done
for ((n = 0; n < runs; ++n)); do
    for w in "${values[@]}"; do
        read -r us _ < <("$measure" "$huemill" 64 "$w")
        wall[$w]+="$us "
    done
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# shellcheck disable=SC2086
base=$(median ${wall[96]})
echo "huemill 64 W in $dir, $runs runs each, alternating:"
for w in "${values[@]}"; do
    # shellcheck disable=SC2086
    m=$(median ${wall[$w]})
    awk -v w="$w" -v m="$m" -v b="$base" 'BEGIN {printf "  W = %11s: wall %6d us, %.2fx the job at 96\n", w, m, m / b}'
done
