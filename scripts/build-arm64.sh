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
# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"
install_packages build-arm64.sh g++-aarch64-linux-gnu qemu-user qemu-user-binfmt googletest cmake make tmux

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
