#!/usr/bin/env bash
# Cross-builds the Linux ARM64 (aarch64) programs with Debian's cross
# compiler into build-arm64/, leaving build-arm64/huemill and reseal
# (statically linked). Installs the Debian packages it needs when any is
# missing (needs root or sudo). GoogleTest is built for ARM64 from Debian's
# source package, once, inside the build folder. JOBS=N limits the build
# jobs (default: all processors); extra arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$root/build-arm64"

# No ":arm64" package: the cross compiler brings its own C library, and
# mixing in another makes the programs hang under qemu.
packages=(g++-aarch64-linux-gnu qemu-user qemu-user-binfmt googletest cmake make tmux)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  if ! command -v apt-get >/dev/null || { [ ${#sudo_cmd[@]} -gt 0 ] && ! command -v sudo >/dev/null; }; then
    echo "build-arm64.sh: cannot install ${missing[*]} (needs apt-get, and root or sudo)" >&2
    exit 1
  fi
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

jobs="${JOBS:-$(nproc)}"
toolchain="$root/cmake/aarch64-linux-gnu.cmake"
gtest="$build/gtest"
# shellcheck source=scripts/cross-gtest.sh
. "$root/scripts/cross-gtest.sh"
cross_gtest "$toolchain" "$gtest" ARM64 "$jobs"

echo "== ARM64 build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DHUEMILL_BUILD_BENCH=OFF -DGTest_DIR="$gtest/install/lib/cmake/GTest" "$@"
cmake --build "$build" -j "$jobs"
ls -l "$build/huemill" "$build/reseal"
