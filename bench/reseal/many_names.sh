#!/usr/bin/env bash
# reseal given many names one by one beside reseal '*' over the same folder:
# the names should cost about what the one pattern does.
# Usage: bench/reseal/many_names.sh [build-dir] [maps] [names] [rounds]
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/timing.sh"
maps=${2:-20000}
names=${3:-1000}
rounds=${4:-11}
bench_start names "${1:-build}"
head -c 1024 /dev/urandom > seed
for i in $(seq "$maps"); do cp seed "M$i.MAP"; done
rm seed
# Every (maps / names)-th map, named as typed (lower case, no extension).
given=$(seq 1 $((maps / names)) "$maps" | head -n "$names" | sed 's/^/m/')
[ "$("$reseal" $given | grep -c ': CRC fixed.$')" -eq "$names" ] || { echo "reseal missed a name" >&2; exit 1; }
echo "many names: $names names one by one in a folder of $maps maps, $rounds alternating rounds"
compare "$rounds" "reseal '*' ($maps maps)" "$reseal '*'" "reseal NAME x $names" "$reseal \$given" 2
