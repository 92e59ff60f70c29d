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
# shellcheck source=scripts/cross-build.sh
. "$root/scripts/cross-build.sh"
install_packages build-arm64.sh g++-aarch64-linux-gnu qemu-user qemu-user-binfmt googletest cmake make tmux
cross_build "$root/cmake/aarch64-linux-gnu.cmake" "$build" ARM64 "${JOBS:-$(nproc)}" "$@"
ls -l "$build/huemill" "$build/reseal"
