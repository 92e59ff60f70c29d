#!/usr/bin/env bash
# huecheck maps '*' over many small maps (4-256 KiB, in the page cache)
# beside reseal '*' on the same maps, which reads them the same way and
# writes their trailers.
# Usage: bench/huecheck/maps.sh [build-dir] [count] [rounds]
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/timing.sh"
count=${2:-2000}
rounds=${3:-21}
huecheck_bench_start maps "${1:-build}"
head -c $((256 << 10)) /dev/urandom > pool
for i in $(seq "$count"); do
  head -c $(( (4 << 10) + (i * 7919) % (252 << 10) )) pool > "M$i.MAP"
done
rm pool
"$reseal" '*' | grep -c ': CRC fixed.$' | grep -qx "$count" || { echo "reseal did not repair every map" >&2; exit 1; }
"$huecheck" maps '*' | grep -c ': CRC good.$' | grep -qx "$count" || { echo "huecheck did not find every map good" >&2; exit 1; }
echo "$count maps of 4-256 KiB, $rounds alternating rounds"
compare "$rounds" "reseal '*'" "$reseal '*'" "huecheck maps '*'" "$huecheck maps '*'" 1.2
