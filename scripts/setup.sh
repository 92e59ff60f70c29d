#!/usr/bin/env bash
# Installs the Debian packages the build needs where they are missing.
#
#   scripts/setup.sh          what ./scripts/test.sh needs: the compilers, CMake,
#                             GoogleTest, Google Benchmark, tmux (terminal tests),
#                             clang and its libFuzzer runtime (fuzz targets),
#                             libpng (huecheck's pictures decoded), man (its page),
#                             and the ext4, XFS and btrfs tools (saves on loop disks)
#   scripts/setup.sh build    only what building the programs needs (huecheck:
#                             zlib, CLI11, nlohmann/json)
#
# Each need is checked by what it provides (a command, a header, a library),
# so nothing is installed when the tools are there, however they came. Where
# something is missing and cannot be installed (no apt-get, or neither root
# nor sudo), it says what is missing and exits with status 1.
set -euo pipefail
mode=${1:-test}

have_command() { command -v "$1" >/dev/null 2>&1; }
have_header() {
    have_command g++ && printf '#include <%s>\n' "$1" | g++ -x c++ -std=c++20 -E -o /dev/null - 2>/dev/null
}
# The libFuzzer runtime of the clang on the path.
have_fuzzer_runtime() {
    local dir
    have_command clang++ && dir=$(clang++ -print-runtime-dir 2>/dev/null) &&
        compgen -G "$dir/libclang_rt.fuzzer*.a" >/dev/null
}

# package, check
needs=(
    "g++|have_command g++"
    "cmake|have_command cmake"
    "make|have_command make"
    "zlib1g-dev|have_header zlib.h"
    "libcli11-dev|have_header CLI/CLI.hpp"
    "nlohmann-json3-dev|have_header nlohmann/json.hpp"
)
if [[ $mode == test ]]; then
    needs+=(
        "libgtest-dev|have_header gtest/gtest.h"
        "libgmock-dev|have_header gmock/gmock.h"
        "libbenchmark-dev|have_header benchmark/benchmark.h"
        "tmux|have_command tmux"
        "clang|have_command clang++"
        "libclang-rt-dev|have_fuzzer_runtime"
        "e2fsprogs|have_command mkfs.ext4"
        "xfsprogs|have_command mkfs.xfs"
        "btrfs-progs|have_command mkfs.btrfs"
        "libpng-dev|have_header png.h"
        "man-db|have_command man"
    )
elif [[ $mode != build ]]; then
    echo "usage: scripts/setup.sh [build|test]" >&2
    exit 2
fi

missing=()
for need in "${needs[@]}"; do
    eval "${need#*|}" || missing+=("${need%%|*}")
done
(( ${#missing[@]} == 0 )) && exit 0

cannot_install() {
    echo "setup.sh: missing: ${missing[*]} (Debian package names)" >&2
    echo "setup.sh: $1" >&2
    echo "setup.sh: install them, or their equivalents (a C++20 compiler, CMake 3.22 or later," >&2
    echo "          make, zlib, CLI11, nlohmann/json; for the tests GoogleTest, Google Benchmark," >&2
    echo "          tmux, clang with libFuzzer, libpng, man), then run this again" >&2
    exit 1
}
have_command apt-get || cannot_install "this system has no apt-get to install them with"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    have_command sudo || cannot_install "installing needs root, and there is no sudo"
    sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -q
# Older releases have no libclang-rt-dev: their clang package brings the runtime.
if [[ " ${missing[*]} " == *" libclang-rt-dev "* ]] && ! apt-cache show libclang-rt-dev >/dev/null 2>&1; then
    missing=("${missing[@]/libclang-rt-dev}")
fi
# shellcheck disable=SC2068
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q ${missing[@]}
