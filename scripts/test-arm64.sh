#!/usr/bin/env bash
# Builds the ARM64 programs and their test suite (scripts/build-arm64.sh)
# and runs the suite under qemu's user-mode emulator. An x86-64 build of the
# two programs goes into build-arm64/x86-reference first: the suite checks
# that the ARM64 programs write byte for byte the same files. Ends with one
# line, "N passed, N failed"; the status is 0 only when every test passed.
# JOBS=N limits the build and test jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="${JOBS:-$(nproc)}"
build="$root/build-arm64"
reference="$build/x86-reference"

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null && sudo_cmd=(sudo)

# Tests start ARM programs through sh, tmux and death tests, which need the
# kernel to hand ARM programs to qemu (binfmt_misc); that takes root.
binfmt=/proc/sys/fs/binfmt_misc
register_qemu() {
  if [ -f "$binfmt/qemu-aarch64" ] && grep -q '^enabled' "$binfmt/qemu-aarch64"; then
    return 0
  fi
  if [ ! -f "$binfmt/register" ]; then
    "${sudo_cmd[@]}" mount binfmt_misc -t binfmt_misc "$binfmt" 2>/dev/null || return 1
  fi
  if [ ! -f "$binfmt/qemu-aarch64" ]; then
    local rule=/usr/lib/binfmt.d/qemu-aarch64.conf
    if [ -f "$rule" ]; then
      # The registration line itself, without any comment around it.
      local line
      line=$(grep -m 1 '^:qemu-aarch64:' "$rule") || return 1
      printf '%s' "$line" | "${sudo_cmd[@]}" tee "$binfmt/register" >/dev/null 2>&1 || return 1
    elif command -v update-binfmts >/dev/null; then
      "${sudo_cmd[@]}" update-binfmts --enable qemu-aarch64 >/dev/null 2>&1 || return 1
    else
      return 1
    fi
  fi
  "${sudo_cmd[@]}" sh -c "echo 1 > '$binfmt/qemu-aarch64'" 2>/dev/null || true
  [ -f "$binfmt/qemu-aarch64" ] && grep -q '^enabled' "$binfmt/qemu-aarch64"
}

# A part that stopped before the tests ran still ends with the count line,
# as one failure.
stopped() {
  echo "0 passed, 1 failed"
  exit 1
}

# Warnings fail the build, as in scripts/test.sh.
JOBS="$jobs" ./scripts/build-arm64.sh -DHUEMILL_WERROR=ON -DHUEMILL_LINUX_PROGRAMS="$reference" "$@" || stopped

echo "== qemu for ARM64 programs"
if register_qemu; then
  echo "registered: $(sed -n 's/^interpreter //p' "$binfmt/qemu-aarch64")"
else
  echo "test-arm64.sh: qemu-aarch64 is not registered for ARM64 programs, and could not be:" >&2
  [ -f "$binfmt/register" ] || echo "  binfmt_misc is not mounted at $binfmt (mounting it needs root)" >&2
  echo "  registering needs root: mount binfmt_misc there, then write" >&2
  echo "  /usr/lib/binfmt.d/qemu-aarch64.conf (package qemu-user-binfmt) into $binfmt/register." >&2
  echo "  Every test that starts an ARM64 program through sh, tmux or a death test will fail" >&2
  echo "  with \"Exec format error\"." >&2
fi

echo "== x86-64 programs to compare with"
cmake -S . -B "$reference" -DCMAKE_BUILD_TYPE=Release -DHUEMILL_BUILD_TESTS=OFF \
  -DHUEMILL_BUILD_BENCH=OFF >/dev/null || stopped
cmake --build "$reference" -j "$jobs" --target huemill reseal >/dev/null || stopped

echo "== ARM64 tests under qemu"
log=$(mktemp "${TMPDIR:-/tmp}/huemill-arm64.XXXXXX")
trap 'rm -f "$log"' EXIT
set +e
# The tests of process and memory limits skip under qemu: its own threads
# and address space meet the limits before the program does.
HUEMILL_EMULATOR=qemu-aarch64 ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
# shellcheck source=scripts/ctest-counts.sh
. scripts/ctest-counts.sh
ctest_counts "$log"
echo "$passed passed, $failed failed"
exit "$status"
