#!/usr/bin/env bash
# The console tests of huemill.exe under Wine's console in an 80 x 25 tmux
# pane. One of them wants Ctrl-C typed on the terminal, as a user types it:
# the test program makes the file "ready" when huemill's meter runs, and
# Ctrl-C is typed then.
#   tmux_console.sh <work folder> <console test program> <emulator...>
set -euo pipefail
work=$1
program=$2
shift 2
command=$(printf '%q ' "$@" "$program")
socket="huemill-wine-$$"
tmux_() { tmux -L "$socket" "$@"; }
cleanup() { tmux_ kill-server 2>/dev/null || true; }
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work"
cd "$work"
# The pane stays after the program ends, so that its screen can be shown.
tmux_ -f /dev/null new-session -d -s run -x 80 -y 25 \
  "$command --gtest_color=no; echo \$? > status; sleep 600"
for _ in $(seq 900); do
  [ -e ready ] || [ -e status ] && break
  sleep 0.1
done
[ -e ready ] && tmux_ send-keys -t run C-c
for _ in $(seq 900); do
  [ -e status ] && break
  sleep 0.1
done
status=$(cat status 2>/dev/null || echo "none")
if [ "$status" != 0 ]; then
  echo "console test: status $status; the pane:"
  tmux_ capture-pane -p -t run -S -200
  exit 1
fi
echo "passed"
