#!/usr/bin/env bash
# huecheck maps on one large map in the page cache beside reseal on the
# same map (which reads it the same way and writes its trailer) and beside
# `cat FILE > /dev/null`, which only reads it.
# Usage: bench/huecheck/large_map.sh [build-dir] [size-MiB] [rounds]
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/timing.sh"
size_mib=${2:-1024}
rounds=${3:-11}
huecheck_bench_start large "${1:-build}"
head -c "$((size_mib << 20))" /dev/urandom > BIG.MAP
"$reseal" BIG.MAP | grep -q 'BIG.MAP: CRC fixed.' || { echo "reseal failed on BIG.MAP" >&2; exit 1; }
# Written back before timing: pages still under writeback slow every read of them.
sync BIG.MAP
"$huecheck" maps BIG.MAP | grep -q 'BIG.MAP: CRC good.' || { echo "huecheck found BIG.MAP wrong" >&2; exit 1; }
echo "large map: $size_mib MiB in the page cache, $rounds alternating rounds"
compare "$rounds" "reseal BIG.MAP" "$reseal BIG.MAP" "huecheck maps BIG.MAP" "$huecheck maps BIG.MAP" 1.2
compare "$rounds" "cat BIG.MAP" "cat BIG.MAP" "huecheck maps BIG.MAP" "$huecheck maps BIG.MAP"
