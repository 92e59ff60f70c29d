#!/usr/bin/env bash
# Maps named as Windows devices (CON.MAP, nul.map, COM1.MAP, CONIN$.map),
# made from Linux in the folder beside an ordinary map: reseal.exe finds
# them by a pattern and by name, gives each one reason ("a device name, not
# a file"), leaves their bytes as they were, and still repairs the other.
#   device_names.sh <work folder> <reseal.exe> <emulator...>
set -euo pipefail
work=$1
reseal=$2
shift 2
trap 'rm -rf "$work"' EXIT
rm -rf "$work"
mkdir -p "$work/run"
cd "$work/run"
devices=(CON.MAP nul.map COM1.MAP 'CONIN$.map')
broken=$'a map of some bytes\xde\xad\xbe\xef'
failed=0
fail() {
  echo "$1"
  failed=1
}
for arguments in "*" "con nul.map COM1 conin\$"; do
  for name in "${devices[@]}" e1m1.map; do
    printf '%s' "$broken" > "$name"
  done
  set +e
  # shellcheck disable=SC2086  # the arguments split as typed
  "$@" "$reseal" $arguments </dev/null > ../out.txt 2> ../err.txt
  status=$?
  set -e
  out=$(tr -d '\r' < ../out.txt)
  err=$(tr -d '\r' < ../err.txt)
  [ "$status" = 1 ] || fail "reseal.exe $arguments: status $status"
  for name in "${devices[@]}"; do
    grep -qx "$name: a device name, not a file" <<<"$out" || fail "reseal.exe $arguments: no reason for $name"
    grep -qx "reseal: $name: a device name, not a file" <<<"$err" || fail "reseal.exe $arguments: $name not on standard error"
    [ "$(cat "$name")" = "$broken" ] || fail "reseal.exe $arguments: $name was written"
  done
  # The banner, a line per device, and the ordinary map's where it is named.
  lines=$(( 1 + ${#devices[@]} ))
  if [ "$arguments" = "*" ]; then
    grep -qx "e1m1.map: CRC fixed." <<<"$out" || fail "reseal.exe *: e1m1.map not repaired"
    lines=$(( lines + 1 ))
  fi
  [ "$(grep -c . <<<"$out")" = "$lines" ] || fail "reseal.exe $arguments: other lines"
  if [ "$failed" != 0 ]; then
    echo "standard output:"; echo "$out"
    echo "standard error:"; echo "$err"
    exit 1
  fi
done
echo "passed"
