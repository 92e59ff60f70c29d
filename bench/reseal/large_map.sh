#!/usr/bin/env bash
# reseal on one large map in the page cache beside `cat FILE > /dev/null`,
# which only reads it.
# Usage: bench/reseal/large_map.sh [build-dir] [size-MiB] [rounds] [goal]
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/timing.sh"
size_mib=${2:-1024}
rounds=${3:-11}
goal=${4:-0.35}
bench_start large "${1:-build}"
head -c "$((size_mib << 20))" /dev/urandom > BIG.MAP
# Written back before timing: pages still under writeback slow every read of them.
sync BIG.MAP
"$reseal" BIG.MAP | grep -q 'BIG.MAP: CRC fixed.' || { echo "reseal failed on BIG.MAP" >&2; exit 1; }
echo "large map: $size_mib MiB in the page cache, $rounds alternating rounds; load: $(uptime | sed 's/.*load average: //')"
compare "$rounds" "cat BIG.MAP" "cat BIG.MAP" "reseal BIG.MAP" "$reseal BIG.MAP" "$goal"
