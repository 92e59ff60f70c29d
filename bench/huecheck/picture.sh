#!/usr/bin/env bash
# huecheck picture --each on huemill's tables at 1,000,000 levels (seven
# shade tables of 256 MB) beside gzip -1 over the same bytes, and the peak
# memory of the run.
# Usage: bench/huecheck/picture.sh [build-dir] [levels] [rounds]
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/timing.sh"
levels=${2:-1000000}
rounds=${3:-5}
huecheck_bench_start picture "${1:-build}"
cp "$examples/gloam.pal" "$examples/gamma.dat" .
"$huemill" "$levels" 96 > /dev/null
tables="trans.tlu NORMAL.plu INVERSE.plu BEAST.plu WATER.plu SCOPE.plu GRAY.plu GRAYISH.plu"
echo "huecheck picture --each at $levels levels beside gzip -1 over the eight tables, $rounds alternating rounds"
compare "$rounds" "gzip -1" "cat $tables | gzip -1" "huecheck picture --each" "$huecheck picture --each" 2
# huecheck writes the pictures on a thread each; gzip has one: the processor time of each too.
/usr/bin/time -f '  gzip -1:                 %e s wall, %U s user + %S s system' \
  bash -c "cat $tables | gzip -1 > /dev/null"
/usr/bin/time -f '  huecheck picture --each: %e s wall, %U s user + %S s system, peak memory %M KiB' \
  "$huecheck" picture --each > /dev/null
