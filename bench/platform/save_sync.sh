#!/usr/bin/env bash
# What syncing each saved table costs on two disks, side by side in one run:
# the tools' save (synced before the rename) against the same steps without
# the sync, in a fresh folder on each disk. The machine's load comes first:
# timings on a loaded machine vary.
#
#   bench/platform/save_sync.sh [BUILD] [FOLDER...]    default: build, /work and /dev/shm
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shift || true
folders=("$@")
(( ${#folders[@]} > 0 )) || folders=(/work /dev/shm)
bench=$build/bench/platform/platform_save_bench
[[ -x $bench ]] || { echo "no $bench: build with -DHUEMILL_BUILD_BENCH=ON" >&2; exit 1; }
uptime
for folder in "${folders[@]}"; do
    scratch=$(mktemp -d "$folder/save-sync.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    echo "== $folder ($(df --output=source,fstype "$folder" | tail -n 1 | tr -s ' '))"
    SAVE_BENCH_DIR=$scratch "$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_min_time=0.5 2>/dev/null | grep -E '_median|^Benchmark'
    rm -rf "$scratch"
    trap - EXIT
done
