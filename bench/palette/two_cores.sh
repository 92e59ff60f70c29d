#!/usr/bin/env bash
# The default job on two processors (taskset -c 0,1): the tables alone
# (default_job, no files) with the thread count huemill picks there, with
# one thread and with two, alternating; then `huemill 64 96` in /dev/shm on
# the two processors against the same on one.
#   bench/palette/two_cores.sh [build-dir] [runs] [cpus]
set -euo pipefail
build=$(realpath "${1:-build}") runs=${2:-51} cpus=${3:-0,1}
root=$(cd "$(dirname "$0")/../.." && pwd)
job="$build/bench/palette/default_job"
measure="$build/bench/palette/measure_run"
for program in "$job" "$measure" "$build/huemill"; do
    [[ -x $program ]] || { echo "build $program first" >&2; exit 1; }
done
work=$(mktemp -d /dev/shm/huemill-cores.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/gloam.pal" "$root/examples/gamma.dat" "$work/"
cd "$work"

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
declare -A wall
variants=("--threads=0" "--threads=1" "--threads=2")
for ((n = 0; n < runs; ++n)); do
    for v in "${variants[@]}"; do
        read -r us _ < <(taskset -c "$cpus" "$measure" "$job" "$v")
        wall[$v]+="$us "
    done
    read -r us _ < <(taskset -c "$cpus" "$measure" "$build/huemill" 64 96)
    wall[two]+="$us "
    read -r us _ < <(taskset -c "${cpus%%,*}" "$measure" "$build/huemill" 64 96)
    wall[one]+="$us "
done
echo "on processors $cpus, $runs runs each, alternating (load: $(cut -d' ' -f1-3 /proc/loadavg)):"
# shellcheck disable=SC2086
for v in "${variants[@]}"; do
    echo "  default_job $v: wall $(median ${wall[$v]}) us"
done
# shellcheck disable=SC2086
echo "  huemill 64 96 on $cpus: wall $(median ${wall[two]}) us; on ${cpus%%,*} alone: $(median ${wall[one]}) us"
