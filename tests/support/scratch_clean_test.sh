#!/bin/sh
# Shows that a test killed the way CTest kills one at its time limit
# (SIGKILL: no destructor, no TearDown runs) leaves nothing once the suite's
# clean has run: a tmux pane test, killed while its server and the program
# in the pane run, and a fault test, killed while its scratch folder is full.
# Under a root of its own, so the suite's own root is left alone.
# usage: scratch_clean_test.sh CLEAN ROOT TERMINAL_TESTS FAULT_TESTS
set -u
clean=$1 root=$2 terminal=$3 fault=$4
if ! command -v tmux >/dev/null 2>&1; then
    echo "tmux is not installed"
    exit 77
fi
sh "$clean" "$root" || exit 1
fail() {
    echo "FAIL: $*" >&2
    sh "$clean" "$root"
    exit 1
}

# kill_when PROGRAM FILTER PATTERN: runs one test under the root and kills it
# with SIGKILL once a path matching PATTERN exists there.
kill_when() {
    HUEMILL_TEST_SCRATCH=$root "$1" --gtest_filter="$2" >/dev/null 2>&1 &
    test_pid=$!
    tries=0
    while ! ls -d $root/$3 >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ $tries -gt 300 ] && { kill -KILL $test_pid; fail "$2 never made $3"; }
        kill -0 $test_pid 2>/dev/null || fail "$2 ended before it made $3"
        sleep 0.05
    done
    kill -KILL $test_pid
    wait $test_pid 2>/dev/null
}

kill_when "$terminal" HoldingPane.SignalsInheritedAsIgnoredStayIgnored 'screen-test-*/pid'
kill_when "$fault" 'ResealFault.KilledAtAnyPoint*' 'reseal-fault-*/*'

# Left behind: the pane's tmux server and what runs in it, the folders.
left=$(sh "$clean" --list "$root" | wc -l)
[ "$left" -ge 2 ] || fail "the killed tests left $left processes: this check shows nothing"
[ -n "$(ls -A "$root")" ] || fail "the killed tests left no scratch: this check shows nothing"
echo "left by the killed tests: $left processes; $(du -sh "$root" | cut -f1) in $(ls "$root" | tr '\n' ' ')"

sh "$clean" "$root" || fail "the clean failed"
[ -z "$(sh "$clean" --list "$root")" ] || fail "processes outlived the clean"
[ ! -e "$root" ] || fail "$root outlived the clean"
echo "after the clean: no process, no scratch"
