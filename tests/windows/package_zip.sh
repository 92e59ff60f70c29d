#!/usr/bin/env bash
# The Windows zip as a user gets it: made with cpack from this build,
# unpacked into a fresh folder, its files checked (README.txt and
# LICENSE.txt in CR LF, the manual pages as HTML, the sample inputs), then
# both programs run from it under Wine: "cd examples" then "..\huemill 64 96",
# and reseal on a map there.
#   package_zip.sh <build folder> <work folder> <version> <huecheck built: 1 or 0> <emulator...>
set -euo pipefail
build=$1
work=$2
version=$3
huecheck=$4
shift 4
emulator=("$@")
trap 'rm -rf "$work"' EXIT
rm -rf "$work"
mkdir -p "$work/made" "$work/unpacked"
cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$work/made" >/dev/null
zip="$work/made/huemill-$version-windows-x86_64.zip"
failed=0
fail() {
  echo "$1"
  failed=1
}
# Runs a program of the zip in its examples folder, as a user would from
# there: what it printed in $out, its status in $status.
run_in_examples() {
  set +e
  out=$(cd "$top/examples" && "${emulator[@]}" "$@" 2>&1)
  status=$?
  set -e
}
[ -f "$zip" ] || { echo "no $zip"; exit 1; }
unzip -q "$zip" -d "$work/unpacked"
top="$work/unpacked/huemill-$version-windows-x86_64"
files=(huemill.exe reseal.exe README.txt LICENSE.txt huemill.html reseal.html examples/gloam.pal examples/gamma.dat)
[ "$huecheck" = 1 ] && files+=(huecheck.exe huecheck.html)
for file in "${files[@]}"; do
  [ -f "$top/$file" ] || fail "missing in the zip: $file"
done
for file in README.txt LICENSE.txt; do
  # Every line ends in CR LF.
  [ -f "$top/$file" ] && [ "$(tr -cd '\n' < "$top/$file" | wc -c)" = "$(grep -c $'\r$' "$top/$file")" ] ||
    fail "$file: not every line ends in CR LF"
done
grep -q 'huemill 64 96' "$top/README.txt" 2>/dev/null || fail "README.txt: no example run"
grep -q 'PowerShell' "$top/README.txt" 2>/dev/null || fail "README.txt: nothing about PowerShell"
grep -qi '<html' "$top/huemill.html" 2>/dev/null || fail "huemill.html: not HTML"
grep -q 'nPalLookups' "$top/huemill.html" 2>/dev/null || fail "huemill.html: not the manual page"
if [ -d "$top/examples" ]; then
  run_in_examples ../huemill.exe 64 96
  [ "$status" = 0 ] || fail "huemill.exe 64 96 in examples: status $status"
  [ "$(stat -c %s "$top/examples/trans.tlu" 2>/dev/null)" = 65536 ] || fail "no 65,536-byte trans.tlu"
  [ "$(stat -c %s "$top/examples/GRAYISH.plu" 2>/dev/null)" = 16384 ] || fail "no 16,384-byte GRAYISH.plu"
  printf 'a map of some bytes\xde\xad\xbe\xef' > "$top/examples/E1M1.MAP"
  run_in_examples ../reseal.exe e1m1
  [ "$status" = 0 ] || fail "reseal.exe e1m1: status $status"
  grep -q 'E1M1.MAP: CRC fixed.' <<<"$out" || fail "reseal.exe e1m1: $out"
  if [ "$huecheck" = 1 ]; then
    run_in_examples ../huecheck.exe tables
    [ "$status" = 0 ] || fail "huecheck.exe tables in examples: status $status: $out"
    grep -q 'trans.tlu: as built with nTranslucency 96' <<<"$out" || fail "huecheck.exe tables: $out"
  fi
fi
if [ "$failed" != 0 ]; then
  find "$work/unpacked" -type f | sort
  exit 1
fi
echo "passed"
