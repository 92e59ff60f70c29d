#!/usr/bin/env bash
# Installs what a fresh machine lacks, then builds and runs the whole test
# suite twice: the normal build, and a build under the address and
# undefined-behaviour sanitizers, where any report fails the test. Ends with
# a short run of every fuzz target, and one line that counts them all:
#
#   total: N passed, N failed
#
# The status is 0 only when every part built and every test passed.
# JOBS=N limits the build and test jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=${JOBS:-$(nproc)}
# A backstop for any test without a time limit of its own.
timeout=${HUEMILL_TEST_TIMEOUT:-120}
logs=$(mktemp -d "${TMPDIR:-/tmp}/huemill-test.XXXXXX")
trap 'rm -rf "$logs"' EXIT

declare -a part_names=() part_passed=() part_failed=()
status=0

# part NAME PASSED FAILED STATUS: records one part; a part that stopped
# before its tests ran (a build error) counts as one failure.
part() {
    local passed=$2 failed=$3
    if (( $4 != 0 )); then
        status=1
        (( failed == 0 )) && failed=1
    fi
    part_names+=("$1") part_passed+=("$passed") part_failed+=("$failed")
}

# suite NAME BUILD CTEST-ENV... -- CMAKE-OPTIONS...: configures, builds and
# runs one CTest suite, counting from CTest's own summary line.
suite() {
    local name=$1 build=$2 log=$logs/$2.log
    shift 2
    local env=()
    while [[ $1 != -- ]]; do env+=("$1"); shift; done
    shift
    echo "== $name"
    local result
    set +e
    { cmake -S . -B "$build" -DHUEMILL_BUILD_TESTS=ON -DHUEMILL_BUILD_HUECHECK=ON -DHUEMILL_WERROR=ON "$@" &&
      cmake --build "$build" -j "$jobs" &&
      env "${env[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout "$timeout"
    } 2>&1 | tee "$log"
    result=${PIPESTATUS[0]}
    set -e
    local line total failed
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
    part "$name" $(( ${total:-0} - ${failed:-0} )) "${failed:-0}" "$result"
}

suite "normal build" build -- -DCMAKE_BUILD_TYPE=Release -DHUEMILL_BUILD_BENCH=ON

# A report ends a program with status 86, which no test expects of a tool,
# so a report in a tool run on an error path still fails its test.
suite "sanitizer build" build-sanitize \
    "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:exitcode=86" \
    "UBSAN_OPTIONS=print_stacktrace=1:exitcode=86" \
    -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUEMILL_SANITIZE=ON -DHUEMILL_BUILD_BENCH=OFF

echo "== fuzz targets, 20 s each"
parallel=$(( (jobs + 1) / 2 ))
(( parallel > 6 )) && parallel=6
set +e
FUZZ_PARALLEL="$parallel" FUZZ_BUILD_JOBS="$jobs" ./scripts/fuzz.sh 20 2>&1 | tee "$logs/fuzz.log"
result=${PIPESTATUS[0]}
set -e
# fuzz.sh prints one line per target: its name, then ok or FAILED.
part "fuzz targets" "$(awk '$1 ~ /^fuzz_/ && $2 == "ok"' "$logs/fuzz.log" | wc -l)" \
    "$(awk '$1 ~ /^fuzz_/ && $2 == "FAILED"' "$logs/fuzz.log" | wc -l)" "$result"

echo "== summary"
passed=0 failed=0
for i in "${!part_names[@]}"; do
    printf '  %-16s %6d passed %4d failed\n' "${part_names[$i]}" "${part_passed[$i]}" "${part_failed[$i]}"
    passed=$(( passed + part_passed[i] )) failed=$(( failed + part_failed[i] ))
done
echo "total: $passed passed, $failed failed"
exit "$status"
