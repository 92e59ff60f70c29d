# Sourced by the cross-build scripts: GoogleTest for a cross toolchain, built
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
