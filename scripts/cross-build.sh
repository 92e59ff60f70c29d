# Sourced by the cross-build scripts (build-windows.sh, build-arm64.sh): the
# packages they need, GoogleTest for the cross toolchain, and the build.

# Installs the Debian packages of the list that are not installed yet (with
# sudo when not root), or says why it cannot and exits with status 1.
# Usage: install_packages SCRIPT-NAME PACKAGE...
install_packages() {
  local script="$1" p
  shift
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  if ! command -v apt-get >/dev/null || { [ ${#sudo_cmd[@]} -gt 0 ] && ! command -v sudo >/dev/null; }; then
    echo "$script: cannot install ${missing[*]} (needs apt-get, and root or sudo)" >&2
    exit 1
  fi
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# GoogleTest for a cross toolchain, built
# from Debian's source package once, installed inside the build folder.
# Usage: cross_gtest TOOLCHAIN_FILE FOLDER LABEL JOBS; the config is then in
# FOLDER/install/lib/cmake/GTest.
cross_gtest() {
  local toolchain="$1" gtest="$2" label="$3" jobs="$4"
  if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
    echo "== GoogleTest for $label"
    cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
    cmake --build "$gtest/build" -j "$jobs" >/dev/null
    cmake --install "$gtest/build" >/dev/null
  fi
}

# Configures and builds the project for a cross toolchain in BUILD, Release,
# with GoogleTest built for it first; EXTRA are more cmake options.
# Usage: cross_build TOOLCHAIN_FILE BUILD LABEL JOBS [EXTRA...]
cross_build() {
  local toolchain="$1" build="$2" label="$3" jobs="$4"
  shift 4
  cross_gtest "$toolchain" "$build/gtest" "$label" "$jobs"
  echo "== $label build"
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DHUEMILL_BUILD_BENCH=OFF -DGTest_DIR="$build/gtest/install/lib/cmake/GTest" "$@"
  cmake --build "$build" -j "$jobs"
}
