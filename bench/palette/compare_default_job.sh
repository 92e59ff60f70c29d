#!/usr/bin/env bash
# Times the whole default job (translucency 96, seven shade tables at 64
# levels) as a process, the fast engine against the plain one-thread loops,
# in one run, alternating the two so both see the same machine load.
#   bench/palette/compare_default_job.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-15}
job="$build/bench/palette/default_job"
[[ -x $job ]] || { echo "build $job first" >&2; exit 1; }

fast_hash=$("$job" --engine=fast --checksum)
plain_hash=$("$job" --engine=plain --checksum)
if [[ $fast_hash != "$plain_hash" ]]; then
    echo "the engines disagree: fast $fast_hash, plain $plain_hash" >&2
    exit 1
fi

# Microseconds of one whole run of the job: start, run and exit of the
# process, read from bash's own clock so no other process is timed.
run_us() {
    local start=$EPOCHREALTIME
    "$job" "--engine=$1" >/dev/null
    local end=$EPOCHREALTIME
    echo $((${end/./} - ${start/./}))
}

fast=() plain=() empty=()
for ((n = 0; n < runs; ++n)); do
    plain+=("$(run_us plain)")
    fast+=("$(run_us fast)")
done
# The same process building nothing: what starting and ending it costs.
for ((n = 0; n < runs; ++n)); do
    start=$EPOCHREALTIME
    "$job" --repeat=0 >/dev/null
    end=$EPOCHREALTIME
    empty+=($((${end/./} - ${start/./})))
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
fast_median=$(median "${fast[@]}")
plain_median=$(median "${plain[@]}")
echo "tables identical (checksum $fast_hash)"
echo "plain one-thread loops: median ${plain_median} us over $runs runs"
echo "fast engine:            median ${fast_median} us over $runs runs"
echo "start and exit alone:   median $(median "${empty[@]}") us"
awk -v p="$plain_median" -v f="$fast_median" 'BEGIN {printf "speed-up: %.1fx\n", p / f}'
