#!/usr/bin/env bash
# Cross-builds the native Windows x86-64 programs with MinGW-w64 into
# build-windows/, leaving build-windows/huemill.exe and reseal.exe (statically
# linked: no DLL to ship beside them). Installs the Debian packages it needs
# when any is missing (needs root or sudo). GoogleTest is built for Windows
# from Debian's source package, once, inside the build folder; the zip's
# manual pages are made with groff. JOBS=N limits the build jobs (default:
# all processors), as in scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$root/build-windows"

# libz-mingw-w64-dev, libcli11-dev and nlohmann-json3-dev: huecheck.exe;
# groff: the manual pages as HTML in the zip.
# shellcheck source=scripts/cross-build.sh
. "$root/scripts/cross-build.sh"
install_packages build-windows.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 googletest \
  cmake make tmux groff-base groff unzip libz-mingw-w64-dev libcli11-dev nlohmann-json3-dev
cross_build "$root/cmake/mingw-w64-x86_64.cmake" "$build" Windows "${JOBS:-$(nproc)}" -DHUEMILL_BUILD_HUECHECK=ON "$@"
ls -l "$build/huemill.exe" "$build/reseal.exe"
# The zip a Windows user unpacks (programs, README.txt, LICENSE.txt, the
# manual as HTML, the sample inputs), where packaging is set up.
if [ -f "$build/CPackConfig.cmake" ]; then
  (cd "$build" && cpack -G ZIP >/dev/null && ls -l "$build"/*.zip)
fi
