#!/usr/bin/env bash
# The peak memory (RSS, /usr/bin/time) of huecheck picture --each and of
# huecheck diff -o at 8,388,607 levels, the most a shade table has: seven
# shade tables of 2 GiB (links to one file, so the disk holds one), each
# run of 2,048 rows a row of huemill's 4,096-level table.
# Usage: bench/huecheck/memory.sh [build-dir]
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/timing.sh"
huecheck_bench_start memory "${1:-build}"
mkdir a b
cd a
cp "$examples/gloam.pal" "$examples/gamma.dat" .
"$huemill" 4096 96 > /dev/null
# 4,096 rows x 2,048 = 8,388,608, one more than the largest table: the last row goes.
# Perl, which every Debian system has (perl-base is essential).
perl -e '
  open(my $source, "<:raw", "NORMAL.plu") or die "NORMAL.plu: $!";
  my $rows = do { local $/; <$source> };
  open(my $big, ">:raw", "big.plu") or die "big.plu: $!";
  print $big substr($rows, 256 * $_, 256) x 2048 for 0 .. 4095;
  close $big or die "big.plu: $!";
  truncate("big.plu", 8388607 * 256) or die "big.plu: $!";'
for table in NORMAL INVERSE BEAST WATER SCOPE GRAY GRAYISH; do
  ln -sf big.plu "$table.plu"
done
cd ../b
cp ../a/gloam.pal ../a/trans.tlu .
cp ../a/big.plu big.plu
printf '\x01' | dd of=big.plu bs=1 seek=$((4000000 * 256 + 17)) conv=notrunc status=none
for table in NORMAL INVERSE BEAST WATER SCOPE GRAY GRAYISH; do
  ln -sf big.plu "$table.plu"
done
cd ../a
echo "seven shade tables of 8,388,607 rows (2 GiB each)"
/usr/bin/time -f '  huecheck picture --each: %e s, peak memory %M KiB (goal: at most 65536)' \
  "$huecheck" picture --each > /dev/null
/usr/bin/time -f '  huecheck diff -o:        %e s, peak memory %M KiB (goal: at most 65536)' \
  "$huecheck" diff . ../b -o ../diff.png > /dev/null || true
ls -l ./*.png ../diff.png | awk '{print "  " $5 " bytes  " $9}'
