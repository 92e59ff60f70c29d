#!/usr/bin/env bash
# Installs what a fresh machine lacks, builds huemill and runs it as
# "huemill 64 96" on our sample inputs in a fresh output folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target huemill >/dev/null
out="$root/out/run-$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$out"
cp examples/gloam.pal examples/gamma.dat "$out/"
cd "$out"
status=0
"$root/build/huemill" 64 96 || status=$?
echo
echo "huemill exited with status $status; the tables are in $out:"
ls -l "$out"
exit "$status"
