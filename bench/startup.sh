#!/usr/bin/env bash
# Start-up of the programs linked statically against dynamically: each run
# is a whole process, the two builds alternating so both see the same load,
# medians and their ratio from one run.
#   bench/startup.sh STATIC-BUILD DYNAMIC-BUILD [runs]
# e.g. cmake -S . -B build-dyn -DHUEMILL_STATIC=OFF -DHUEMILL_BUILD_TESTS=OFF
#      cmake --build build-dyn --target huemill reseal
#      bench/startup.sh build build-dyn 2000
set -euo pipefail
static=$(realpath "$1")
dynamic=$(realpath "$2")
runs=${3:-1000}
samples=$(realpath "$(dirname "$0")/../examples")
for build in "$static" "$dynamic"; do
    [[ -x $build/huemill && -x $build/reseal ]] || { echo "build huemill and reseal in $build first" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/huemill-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$samples/gloam.pal" "$samples/gamma.dat" "$work/"
cd "$work"

# Microseconds of one run, read from bash's own clock.
run_us() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || true
    local end=$EPOCHREALTIME
    echo $((${end/./} - ${start/./}))
}
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

compare() {
    local label=$1 count=$2
    shift 2
    local s=() d=()
    for ((n = 0; n < count; ++n)); do
        s+=("$(run_us "$static/$@")")
        d+=("$(run_us "$dynamic/$@")")
    done
    local ms md
    ms=$(median "${s[@]}") md=$(median "${d[@]}")
    awk -v l="$label" -v n="$count" -v s="$ms" -v d="$md" \
        'BEGIN {printf "%-28s %5d runs  static %7.3f ms  dynamic %7.3f ms  %.2fx\n", l, n, s / 1000, d / 1000, d / s}'
}

compare "huemill (usage)" "$runs" huemill
compare "reseal (usage)" "$runs" reseal
compare "huemill 64 96" $(( (runs + 6) / 7 )) huemill 64 96
