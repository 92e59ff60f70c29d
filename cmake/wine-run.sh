#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest and the build (the emulator of
# cmake/mingw-w64-x86_64.cmake), in the prefix named by WINEPREFIX.
#
# Every program of a parallel run shares one Wine server. Left to itself the
# server stops a few seconds after its last program, and a program that
# starts while it stops fails at once with no output; a prefix made by
# several first programs at once fails the same way. So, under a lock, the
# prefix is made once and the server started persistent before any program
# runs (the WineServerStop test of tests/windows ends it after the suite).
#
# Every Wine program runs without address randomization where the system
# allows it. Linux puts the loader's heap anywhere up to 1 GB above the
# loader, which Wine links at 0x7d000000; about one start in a few thousand
# the heap lands on 0x7ffe0000, where Wine must map the shared user data,
# and the program ends at once with status 1 and no output ("failed to map
# the shared user data", an error WINEDEBUG=-all hides). Not randomized,
# the heap follows the loader. The setting passes to the programs' children.
#   wine-run.sh <wine> <program> <arguments...>
set -euo pipefail
wine=$1
shift
: "${WINEPREFIX:?}"
mkdir -p "$WINEPREFIX"
# A container may refuse the setting: there the programs run as they are.
fixed=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  fixed=(setarch "$(uname -m)" -R)
fi
{
  flock 9
  # What stays running (the server, and the services its first program
  # starts) must hold neither the lock nor the caller's output, or whoever
  # reads that output waits for ever. Status 2: a server runs already,
  # started here, so persistent too.
  # In a session of their own (setsid): started from a test's tmux pane,
  # they would end with that pane's session, under every later program.
  if env WINEDEBUG=-all setsid -w wineserver -p </dev/null >/dev/null 2>&1 9>&- ||
     [ ! -e "$WINEPREFIX/.made-for-tests" ]; then
    env WINEDEBUG=-all DISPLAY= WAYLAND_DISPLAY= setsid -w "${fixed[@]}" "$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&- || true
  fi
  if [ ! -e "$WINEPREFIX/.made-for-tests" ]; then
    # Names that start with '.' as NTFS shows them, not hidden (Wine hides
    # them by default): the tests see what a Windows user's folder holds.
    env WINEDEBUG=-all DISPLAY= WAYLAND_DISPLAY= "${fixed[@]}" "$wine" reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f \
      </dev/null >/dev/null 2>&1 9>&- || true
    touch "$WINEPREFIX/.made-for-tests"
  fi
} 9>"$WINEPREFIX.lock"
exec "${fixed[@]}" "$wine" "$@"
