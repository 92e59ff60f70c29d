#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a
# fixed time. Fails when any target reports a crash, a leak, undefined
# behaviour or a failed check; prints each target's executions and time.
#
#   scripts/fuzz.sh [SECONDS]          default 20 s per target, one at a time
#   FUZZ_PARALLEL=N scripts/fuzz.sh S  runs up to N targets at once
#   FUZZ_TARGETS="fuzz_crc32 ..."      only these targets
#   FUZZ_KEEP=DIR                      keep corpora, logs and crash inputs in DIR
#
# The seed corpora in fuzz/corpus/ are only read: new inputs go to a scratch
# corpus, and crash inputs to a scratch folder whose path is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-20}
parallel=${FUZZ_PARALLEL:-1}
build=$(realpath -m "${FUZZ_BUILD_DIR:-$root/build-fuzz}")
all_targets="fuzz_scan_options fuzz_expand_pattern fuzz_crc32 fuzz_pathutil fuzz_palette fuzz_screen fuzz_huecheck_tables"
targets=${FUZZ_TARGETS:-$all_targets}

# The clang whose own runtime folder holds libFuzzer: clang++ first, then
# clang++-N from the newest.
has_fuzzer_runtime() {
    local dir
    dir=$("$1" -print-runtime-dir 2>/dev/null) && compgen -G "$dir/libclang_rt.fuzzer*.a" >/dev/null
}
cxx=${FUZZ_CXX:-}
if [[ -z $cxx ]]; then
    versioned=$(compgen -c clang++- | grep -E '^clang\+\+-[0-9]+$' | sort -t- -k2 -rn | uniq || true)
    for candidate in clang++ $versioned; do
        if command -v "$candidate" >/dev/null && has_fuzzer_runtime "$candidate"; then
            cxx=$candidate
            break
        fi
    done
fi
[[ -n $cxx ]] || {
    echo "fuzz.sh: no clang++ with its libFuzzer runtime found (Debian: clang and libclang-rt-dev;" \
         "scripts/setup.sh installs them)" >&2
    exit 2
}
echo "fuzz.sh: $cxx, libFuzzer in $("$cxx" -print-runtime-dir)"

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
    -DHUEMILL_BUILD_FUZZ=ON -DHUEMILL_BUILD_TESTS=OFF -DHUEMILL_BUILD_BENCH=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-6}" --target $targets

# Absolute paths only: the pattern targets change their current folder.
if [[ -n ${FUZZ_KEEP:-} ]]; then
    mkdir -p "$FUZZ_KEEP"
    scratch=$(cd "$FUZZ_KEEP" && pwd)
else
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/huemill-fuzz.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
fi

# Longest input per target: enough for its layouts, small enough to stay fast.
max_len() {
    case $1 in
        fuzz_crc32) echo 16384 ;;
        fuzz_palette) echo 2048 ;;
        fuzz_screen) echo 4096 ;;
        *) echo 1024 ;;
    esac
}

# The palette target runs some 30 inputs a second, too few for libFuzzer to
# lift its length limit soon on its own: palettes of many colours need
# long inputs from the start.
extra_options() {
    case $1 in
        fuzz_palette) echo -len_control=0 ;;
    esac
}

run_target() {
    local target=$1
    local corpus=$scratch/$target/corpus artifacts=$scratch/$target/artifacts/
    mkdir -p "$corpus" "$artifacts" "$scratch/$target/tmp"
    # The scratch corpus comes first, so that every new input is written there.
    # The targets' own temporary folders go to the scratch folder too: libFuzzer
    # ends its run without the exit handlers that would remove them.
    TMPDIR=$scratch/$target/tmp "$build/fuzz/$target" "$corpus" "$root/fuzz/corpus/$target" \
        -max_total_time="$seconds" -max_len="$(max_len "$target")" $(extra_options "$target") \
        -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts" >"$scratch/$target/log" 2>&1
}

summary() {
    local target=$1 status=$2 log=$scratch/$1/log
    local units time line
    units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1 s/p' "$log" | tail -n 1)
    line=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9a-zA-Z]+' || true)
    printf '%-20s %-6s execs %-10s time %-6s %s\n' "$target" "$status" "${units:-?}" "${time:-?}" "$line"
}

failed=0
declare -A pids=()
start=$SECONDS
for target in $targets; do
    while (( ${#pids[@]} >= parallel )); do
        wait -n || true
        for t in "${!pids[@]}"; do
            if ! kill -0 "${pids[$t]}" 2>/dev/null; then
                if wait "${pids[$t]}"; then summary "$t" ok; else summary "$t" FAILED; failed=1; fi
                unset "pids[$t]"
            fi
        done
    done
    run_target "$target" &
    pids[$target]=$!
done
for t in "${!pids[@]}"; do
    if wait "${pids[$t]}"; then summary "$t" ok; else summary "$t" FAILED; failed=1; fi
done

if (( failed )); then
    for target in $targets; do
        if compgen -G "$scratch/$target/artifacts/*" >/dev/null; then
            echo "--- $target: the end of its log"
            tail -n 40 "$scratch/$target/log"
        fi
    done
    if [[ -z ${FUZZ_KEEP:-} ]]; then
        keep=$(mktemp -d "${TMPDIR:-/tmp}/huemill-fuzz-failed.XXXXXX")
        cp -r "$scratch"/. "$keep"/
        echo "fuzz.sh: logs and crash inputs kept in $keep" >&2
    fi
    echo "fuzz.sh: a target failed" >&2
    exit 1
fi
echo "fuzz.sh: all targets passed in $((SECONDS - start)) s of fuzzing"
