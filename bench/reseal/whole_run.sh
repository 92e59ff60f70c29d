#!/usr/bin/env bash
# Times whole runs of build/reseal: one large map in page cache beside
# `cat FILE > /dev/null` (reading alone), run alternately, and many small maps.
# Usage: bench/reseal/whole_run.sh [build-dir] [size-MiB] [small-count] [rounds]
set -euo pipefail
build=${1:-build}
size_mib=${2:-1024}
small_count=${3:-1000}
rounds=${4:-7}
reseal=$(cd "$build" && pwd)/reseal
[ -x "$reseal" ] || { echo "no $reseal: build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/reseal-whole-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
# Milliseconds of one run of the command given, output discarded.
time_ms() {
  local start end
  start=$(now)
  "$@" > /dev/null
  end=$(now)
  echo $(((end - start) / 1000000))
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

big="$work/BIG.MAP"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$big"
cat "$big" > /dev/null  # into the page cache

# The tool takes a leading '/' for a switch, so it runs on names relative to its directory.
cd "$work"
"$reseal" BIG.MAP | grep -q 'BIG.MAP: CRC fixed.' || { echo "reseal failed on BIG.MAP" >&2; exit 1; }
cat_times=() reseal_times=()
for _ in $(seq "$rounds"); do
  cat_times+=("$(time_ms cat BIG.MAP)")
  reseal_times+=("$(time_ms "$reseal" BIG.MAP)")
done
cat_ms=$(printf '%s\n' "${cat_times[@]}" | median)
reseal_ms=$(printf '%s\n' "${reseal_times[@]}" | median)
echo "large map: ${size_mib} MiB in page cache, median of $rounds alternating runs"
echo "  cat FILE > /dev/null  ${cat_ms} ms   (runs: ${cat_times[*]})"
echo "  reseal FILE           ${reseal_ms} ms   (runs: ${reseal_times[*]})"
awk -v r="$reseal_ms" -v c="$cat_ms" -v s="$size_mib" 'BEGIN {
  if (c > 0) printf "  reseal / cat          %.2f\n", r / c
  if (r > 0) printf "  reseal throughput     %.1f GB/s\n", s * 1048576 / (r / 1000) / 1e9 }'

small="$work/small"
mkdir "$small"
for i in $(seq "$small_count"); do
  head -c "$((1024 + (i * 37) % 15360))" /dev/urandom > "$small/M$i.MAP"
done
[ "$(cd "$small" && "$reseal" '*' | grep -c ': CRC fixed.$')" -eq "$small_count" ] ||
  { echo "reseal did not repair every small map" >&2; exit 1; }
small_times=()
for _ in $(seq "$rounds"); do
  small_times+=("$(cd "$small" && time_ms "$reseal" '*')")
done
echo "small maps: $small_count files of 1-16 KiB, reseal '*', median of $rounds runs"
echo "  reseal '*'            $(printf '%s\n' "${small_times[@]}" | median) ms   (runs: ${small_times[*]})"
