#!/usr/bin/env bash
# reseal '*' over many small maps (4-256 KiB) beside the floor: the same
# maps opened, read, checksummed and given their trailers on 8 threads.
# Usage: bench/reseal/small_maps.sh [build-dir] [count] [rounds]
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/timing.sh"
count=${2:-2000}
rounds=${3:-21}
bench_start small "${1:-build}"
floor=$build/bench/reseal/reseal_floor_small_maps
[ -x "$floor" ] || { echo "no $floor: build the benchmarks first" >&2; exit 1; }
# Sizes spread evenly over 4-256 KiB, from a fixed random stream.
head -c $((256 << 10)) /dev/urandom > pool
for i in $(seq "$count"); do
  head -c $(( (4 << 10) + (i * 7919) % (252 << 10) )) pool > "M$i.MAP"
done
rm pool
names=$(ls)
"$reseal" '*' | grep -c ': CRC fixed.$' | grep -qx "$count" || { echo "reseal did not repair every map" >&2; exit 1; }
echo "many small maps: $count maps of 4-256 KiB in $work (page cache), $rounds alternating rounds"
compare "$rounds" "floor, 8 threads" "$floor 8 \$names" "reseal '*'" "$reseal '*'" 1.5
