#!/usr/bin/env bash
# reseal '*' over many maps beside the floor (floor.c: the same maps opened,
# read, checksummed and given their trailers, on FLOOR-THREADS threads).
# Usage: bench/reseal/small_maps.sh [build-dir] [count] [min-KiB] [max-KiB] [floor-threads] [goal] [rounds]
#   defaults: 2000 maps of 4-256 KiB against the floor on 8 threads, goal 1.3
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/timing.sh"
count=${2:-2000}
min_kib=${3:-4}
max_kib=${4:-256}
floor_threads=${5:-8}
goal=${6:-1.3}
rounds=${7:-21}
bench_start small "${1:-build}"
floor=$(build_floor)
# Sizes spread evenly over min-max KiB, from a fixed random stream.
head -c $((max_kib << 10)) /dev/urandom > pool
span=$(( (max_kib - min_kib) << 10 ))
for i in $(seq "$count"); do
  head -c $(( (min_kib << 10) + (span > 0 ? (i * 7919) % span : 0) )) pool > "M$i.MAP"
done
rm pool
names=$(ls)
"$reseal" '*' | grep -c ': CRC fixed.$' | grep -qx "$count" || { echo "reseal did not repair every map" >&2; exit 1; }
echo "maps: $count of $min_kib-$max_kib KiB in $work (page cache), $rounds alternating rounds; load: $(uptime | sed 's/.*load average: //')"
compare "$rounds" "floor, $floor_threads thread(s)" "$floor $floor_threads \$names" "reseal '*'" "$reseal '*'" "$goal"
