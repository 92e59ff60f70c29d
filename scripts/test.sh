#!/usr/bin/env bash
# Installs what a fresh machine lacks, then builds and runs the whole test
# suite twice: the normal build, and a build under the address and
# undefined-behaviour sanitizers, where any report fails the test. Ends with
# a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs="$(nproc)"

echo "== normal build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUEMILL_SANITIZE=ON \
  -DHUEMILL_BUILD_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
# A report ends a program with status 86, which no test expects of a tool,
# so a report in a tool run on an error path still fails its test.
ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:exitcode=86" \
UBSAN_OPTIONS="print_stacktrace=1:exitcode=86" \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

echo "== fuzz targets, 20 s each"
parallel=$(( (jobs + 1) / 2 ))
(( parallel > 6 )) && parallel=6
FUZZ_PARALLEL="$parallel" FUZZ_BUILD_JOBS="$jobs" ./scripts/fuzz.sh 20
