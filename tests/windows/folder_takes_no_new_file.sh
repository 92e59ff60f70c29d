#!/usr/bin/env bash
# huemill.exe in a folder that takes no new file (immutable: chattr +i) while
# its tables stay writable: each table is written in place, whole and exact,
# as on Linux. Old tables longer and shorter than the new ones. Skipped
# (status 77) where the folder cannot be made immutable (not root, or a file
# system without the flag).
#   folder_takes_no_new_file.sh <work folder> <huemill.exe> <examples> <emulator...>
set -euo pipefail
work=$1
huemill=$2
examples=$3
shift 3
cleanup() {
  chattr -i "$work/run" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work/run" "$work/expected"
tables=(trans.tlu NORMAL.plu INVERSE.plu BEAST.plu WATER.plu SCOPE.plu GRAY.plu GRAYISH.plu)
cp "$examples/gloam.pal" "$examples/gamma.dat" "$work/expected/"
cp "$examples/gloam.pal" "$examples/gamma.dat" "$work/run/"
(cd "$work/expected" && "$@" "$huemill" 64 96 >/dev/null)
# Old tables: every other one longer than the new one, the rest shorter.
size=100000
for table in "${tables[@]}"; do
  head -c "$size" /dev/zero | tr '\0' 'o' > "$work/run/$table"
  size=$(( size == 100000 ? 1000 : 100000 ))
done
if ! chattr +i "$work/run" 2>/dev/null; then
  echo "skipped: the folder cannot be made immutable here"
  exit 77
fi
if touch "$work/run/probe" 2>/dev/null; then
  echo "skipped: the immutable folder still takes new files"
  exit 77
fi
set +e
(cd "$work/run" && "$@" "$huemill" 64 96 > ../out.txt 2>&1)
status=$?
set -e
failed=0
if [ "$status" != 0 ]; then
  echo "huemill.exe: status $status"
  failed=1
fi
for table in "${tables[@]}"; do
  if ! cmp -s "$work/expected/$table" "$work/run/$table"; then
    echo "$table: not the new table ($(stat -c %s "$work/run/$table") bytes)"
    failed=1
  fi
done
if [ "$(ls -A "$work/run" | wc -l)" != $(( ${#tables[@]} + 2 )) ]; then
  echo "other files in the folder: $(ls -A "$work/run")"
  failed=1
fi
if [ "$failed" != 0 ]; then
  cat "$work/out.txt"
  exit 1
fi
echo "passed"
