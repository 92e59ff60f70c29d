#!/usr/bin/env bash
# The console tests of huemill.exe and reseal.exe under Wine's console in an
# 80 x 25 tmux pane. One of them wants Ctrl-C typed on the terminal, as a
# user types it: the test program makes the file "ready" when huemill's
# run cannot finish first (its main thread held), and Ctrl-C is typed then,
# once per "ready". The
# result is the test program's own report (its XML file), never Wine's exit
# status alone. Then one run of huemill.exe is read from the pane as a person
# sees it: text, colours, the cursor, the prompt below the screen; and
# names in other scripts as both programs print them there.
#   tmux_console.sh <work folder> <console test program> <huemill.exe> <reseal.exe> <examples> <emulator...>
set -euo pipefail
work=$1
program=$2
huemill=$3
reseal=$4
examples=$5
shift 5
emulator=$(printf '%q ' "$@")
# The server's socket in the work folder, removed with it: tmux leaves its
# socket file behind when its server ends.
socket="$work/tmux.socket"
tmux_() { tmux -S "$socket" -f /dev/null "$@"; }
cleanup() {
  tmux_ kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work"
cd "$work"
failed=0

# Waits up to 90 s for a file.
wait_for() {
  for _ in $(seq 900); do
    [ -e "$1" ] && return 0
    [ -n "${2:-}" ] && [ -e "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# The pane stays after the program ends, so that its screen can be read.
tmux_ new-session -d -s run -x 80 -y 25 \
  "$emulator $(printf '%q' "$program") --gtest_color=no --gtest_output=xml:report.xml; echo \$? > status; sleep 600"
# Each time the test program makes "ready", one Ctrl-C is typed.
for _ in $(seq 1800); do
  [ -e status ] && break
  if [ -e ready ]; then
    rm -f ready
    tmux_ send-keys -t run C-c
  fi
  sleep 0.1
done
# One <testsuites ... tests="N" failures="F" ... errors="E"> line.
summary=$(grep -o '<testsuites [^>]*>' report.xml 2>/dev/null || true)
tests=$(sed -nE 's/.* tests="([0-9]+)".*/\1/p' <<<"$summary")
failures=$(sed -nE 's/.* failures="([0-9]+)".*/\1/p' <<<"$summary")
errors=$(sed -nE 's/.* errors="([0-9]+)".*/\1/p' <<<"$summary")
if [ "$(cat status 2>/dev/null)" != 0 ] || [ -z "$tests" ] || [ "$tests" = 0 ] || [ "$failures" != 0 ] ||
   [ "$errors" != 0 ]; then
  echo "console test: status $(cat status 2>/dev/null || echo none), report: ${summary:-none}"
  grep -A3 '<failure' report.xml 2>/dev/null | head -80 || true
  tmux_ capture-pane -p -t run -S -60
  failed=1
fi
tmux_ kill-server 2>/dev/null || true

# huemill.exe 64 96 in a fresh pane, read back as tmux shows it.
mkdir run
cp "$examples/gloam.pal" "$examples/gamma.dat" run/
tmux_ new-session -d -s pane -x 80 -y 25 -c "$work/run" \
  "$emulator $(printf '%q' "$huemill") 64 96; echo \$? > ../pane-status; printf 'PROMPT'; sleep 600"
wait_for pane-status || true
sleep 0.5
# The run ends on the line below the screen: the screen starts one line up,
# in the scrollback.
capture=$(tmux_ capture-pane -p -N -t pane -S -1)
coloured=$(tmux_ capture-pane -e -p -N -t pane -S -1)
row() { sed -n "$(($1 + 1))p" <<<"$capture"; }
check() {
  if ! eval "$2"; then
    echo "pane: $1"
    failed=1
  fi
}
title="                          Palette lookup table builder                          "
footer="                  Tables are written to the current directory                   "
bar="████████████████████████████████  100%"
check "status 0" '[ "$(cat pane-status 2>/dev/null)" = 0 ]'
check "title centred across the row" '[ "$(row 0)" = "$title" ]'
check "title bright white on cyan, the whole row" \
  '[ "$(sed -n 1p <<<"$coloured")" = $'"'"'\e[97m\e[46m'"'"'"$title" ]'
check "the window's lines in order" \
  '[ "$(row 1 | cut -c1-36)" = "nPalLookups = 64, nTranslucency = 96" ] &&
   [ "$(row 3 | cut -c1-30)" = "Loading gamma correction table" ] &&
   [ "$(row 7 | cut -c1-36)" = "Building NORMAL palette lookup table" ] &&
   [ "$(row 19 | cut -c1-37)" = "Building GRAYISH palette lookup table" ]'
check "eight full bars" '[ "$(grep -c "^$bar" <<<"$capture")" = 8 ]'
check "the footer on the screen's last row" '[ "$(row 24)" = "$footer" ]'
check "the footer bright white on cyan" '[ "$(sed -n 25p <<<"$coloured")" = "$footer" ] ||
   sed -n 25p <<<"$coloured" | grep -q $'"'"'\e\[97m\e\[46m'"'"'"$footer"'
check "the prompt on the line below the screen" '[ "$(row 25 | cut -c1-6)" = PROMPT ]'
check "the cursor shown" '[ "$(tmux_ display -p -t pane "#{cursor_flag}")" = 1 ]'
if [ "$failed" != 0 ]; then
  echo "the pane:"
  tmux_ capture-pane -p -t pane -S -1
fi
tmux_ kill-server 2>/dev/null || true

# Names in other scripts on the pane as typed: reseal.exe's lines, and
# huemill.exe's cause line naming its folder.
mkdir -p names/José
printf 'a map of some bytes\xde\xad\xbe\xef' > 'names/карта-€.map'
tmux_ new-session -d -s names -x 80 -y 25 -c "$work/names" \
  "$emulator $(printf '%q' "$reseal") 'карта-€' 'ärger'; cd José; $emulator $(printf '%q' "$huemill") 64 96 >/dev/null; echo \$? > ../../names-status; sleep 600"
wait_for names-status || true
sleep 0.5
names=$(tmux_ capture-pane -p -J -t names -S -25)
check "reseal's name as typed" 'grep -qx "карта-€.map: CRC fixed." <<<"$names"'
check "reseal's pattern as typed" 'grep -qx "ärger not found" <<<"$names"'
# Wine's console breaks the long line at 80 columns itself: read it joined.
check "huemill's cause line names José" \
  'tr -d "\n" <<<"$names" | grep -q "huemill: cannot read gamma.dat in .*\\\\José: "'
if [ "$failed" != 0 ]; then
  echo "the pane:"
  echo "$names"
  exit 1
fi
echo "passed"
