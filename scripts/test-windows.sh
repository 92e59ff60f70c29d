#!/usr/bin/env bash
# Builds the Windows programs and their test suite (scripts/build-windows.sh)
# and runs the suite under Wine. A Linux build of the two programs goes into
# build-windows/linux-reference first: the suite checks that the Windows
# programs write byte for byte the same files. Ends with one line that counts
# the tests, as scripts/test.sh does:
#
#   total: N passed, N failed
#
# The status is 0 only when everything built, every test passed and no test
# left anything in the Wine prefix's temporary folder or its own work
# folder. JOBS=N limits the build and test jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="${JOBS:-$(nproc)}"
export JOBS="$jobs"
reference="$root/build-windows/linux-reference"
status=0
passed=0
failed=0

summary() {
  echo "total: $passed passed, $failed failed"
}

if ! ./scripts/build-windows.sh -DHUEMILL_LINUX_PROGRAMS="$reference"; then
  failed=1
  summary
  exit 1
fi

echo "== Linux programs to compare with"
cmake -S . -B "$reference" -DCMAKE_BUILD_TYPE=Release -DHUEMILL_BUILD_TESTS=OFF \
  -DHUEMILL_BUILD_BENCH=OFF >/dev/null
if ! cmake --build "$reference" -j "$jobs" --target huemill reseal >/dev/null; then
  failed=1
  summary
  exit 1
fi

echo "== Windows tests under Wine"
# CTest starts the Wine server and makes the prefix itself (the WineServer
# fixture in tests/windows/CMakeLists.txt), so a plain ctest run is the same.
prefix="$root/build-windows/wine-prefix"
# Everything in the prefix's temporary folders (one per Wine user).
# None before the first run has made the prefix.
in_temporary_folders() {
  [ -d "$prefix/drive_c/users" ] || return 0
  find "$prefix/drive_c/users" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | while read -r user; do
    find "$user" -mindepth 1 -maxdepth 1 -iname temp -type d -exec find {} -mindepth 1 -maxdepth 1 \;
  done
}
stale=$(in_temporary_folders)
if [ -n "$stale" ]; then
  echo "== removing what an earlier, interrupted run left in the Wine prefix:"
  echo "$stale"
  while read -r entry; do rm -rf "$entry"; done <<<"$stale"
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
set +e
# A test that fails is run once more: where address randomization cannot be
# turned off (cmake/wine-run.sh), about one Wine program start in a few
# thousand ends within milliseconds, status 1 and no output, before the
# program has run a line of its own. The tests that needed it are named
# below, so a flaky test of ours still shows.
ctest --test-dir build-windows --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2 2>&1 | tee "$log"
result=${PIPESTATUS[0]}
set -e
# shellcheck source=scripts/ctest-counts.sh
. scripts/ctest-counts.sh
ctest_counts "$log"
if (( result != 0 )); then
  status=1
  (( failed == 0 )) && failed=1
fi

rerun=$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Failed' "$log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+).*/\1/' | sort -u || true)
if [ -n "$rerun" ]; then
  echo "== failed once, then run again:"
  echo "$rerun"
fi

# Whatever a test left in the prefix's temporary folder, or a shell-run
# test's work folder (where the tmux panes' socket is), is a fault of that
# test: it counts as one failure.
left=$(in_temporary_folders; find "$root/build-windows/tests/windows" -mindepth 1 -maxdepth 1 -type d \
  \( -name tmux-console -o -name in-place -o -name zip -o -name device-names \))
if [ -n "$left" ]; then
  echo "== left by the tests:"
  echo "$left"
  status=1
  failed=$(( failed + 1 ))
fi
summary
exit "$status"
