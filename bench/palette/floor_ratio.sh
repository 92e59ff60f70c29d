#!/usr/bin/env bash
# Runs `huemill LEVELS TRANSLUCENCY` and save_floor LEVELS alternately in one
# fresh folder under DIR, RUNS times each, and prints the medians of wall
# time, CPU time and peak resident memory, and the ratios: huemill's wall
# time to the floor's, and huemill's CPU time to its own wall time.
#   bench/palette/floor_ratio.sh BUILD LEVELS TRANSLUCENCY RUNS DIR [FLOOR-OPTIONS...]
# FLOOR-OPTIONS go to save_floor (--parallel, --no-sync). The per-figure
# scripts (default_job_floor.sh, levels_4096_floor.sh, large_levels_floor.sh)
# call it.
set -euo pipefail
build=$(realpath "$1") levels=$2 translucency=$3 runs=$4 dir=$5
shift 5
floor_options=("$@")
root=$(cd "$(dirname "$0")/../.." && pwd)
huemill="$build/huemill"
floor="$build/bench/palette/save_floor"
measure="$build/bench/palette/measure_run"
for program in "$huemill" "$floor" "$measure"; do
    [[ -x $program ]] || { echo "build $program first" >&2; exit 1; }
done
work=$(mktemp -d "$dir/huemill-floor.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$root/examples/gloam.pal" "$root/examples/gamma.dat" "$work/"
cd "$work"

hm_wall=() hm_cpu=() hm_rss=() fl_wall=() fl_cpu=() fl_rss=()
# One untimed run of each first: the files exist, as in every later run.
"$measure" "$huemill" "$levels" "$translucency" >/dev/null
"$measure" "$floor" "$levels" "${floor_options[@]}" >/dev/null
for ((n = 0; n < runs; ++n)); do
    read -r wall cpu rss < <("$measure" "$huemill" "$levels" "$translucency")
    hm_wall+=("$wall") hm_cpu+=("$cpu") hm_rss+=("$rss")
    read -r wall cpu rss < <("$measure" "$floor" "$levels" "${floor_options[@]}")
    fl_wall+=("$wall") fl_cpu+=("$cpu") fl_rss+=("$rss")
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
maximum() { printf '%s\n' "$@" | sort -n | tail -1; }
hw=$(median "${hm_wall[@]}") hc=$(median "${hm_cpu[@]}") fw=$(median "${fl_wall[@]}") fc=$(median "${fl_cpu[@]}")
echo "huemill $levels $translucency in $dir, $runs runs each, alternating (load: $(cut -d' ' -f1-3 /proc/loadavg)):"
echo "  huemill:    wall ${hw} us, CPU ${hc} us, peak RSS $(maximum "${hm_rss[@]}") KB (largest)"
echo "  save_floor ${floor_options[*]}: wall ${fw} us, CPU ${fc} us, peak RSS $(maximum "${fl_rss[@]}") KB (largest)"
awk -v h="$hw" -v f="$fw" 'BEGIN {printf "  wall time: %.2fx the floor\n", h / f}'
awk -v c="$hc" -v w="$hw" 'BEGIN {printf "  huemill CPU time: %.2fx its wall time\n", c / w}'
