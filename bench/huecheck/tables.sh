#!/usr/bin/env bash
# huecheck tables on the default job's folder (every nTranslucency from 0 to
# 256 searched, the seven shade tables built and compared) beside the run of
# huemill 64 96 that wrote them.
# Usage: bench/huecheck/tables.sh [build-dir] [rounds]
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/timing.sh"
rounds=${2:-31}
huecheck_bench_start tables "${1:-build}"
cp "$examples/gloam.pal" "$examples/gamma.dat" .
"$huemill" 64 96 > /dev/null
"$huecheck" tables | grep -c ': as built with ' | grep -qx 8 || { echo "huecheck tables found a difference" >&2; exit 1; }
echo "huecheck tables beside huemill 64 96 on our samples, $rounds alternating rounds"
compare "$rounds" "huemill 64 96" "$huemill 64 96" "huecheck tables" "$huecheck tables" 3
