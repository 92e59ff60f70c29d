#!/usr/bin/env bash
# reseal '*' over many small maps (4-256 KiB) beside the floor: the same
# maps opened, read, checksummed and given their trailers on 8 threads.
# Usage: bench/reseal/small_maps.sh [build-dir] [count] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/timing.sh"
build=$(cd "${1:-build}" && pwd)
count=${2:-2000}
rounds=${3:-21}
reseal=$build/reseal
floor=$build/bench/reseal/reseal_floor_small_maps
[ -x "$reseal" ] && [ -x "$floor" ] || { echo "build $build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/reseal-small.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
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
