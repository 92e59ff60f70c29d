#!/bin/sh
# Empties the test scratch root ROOT (see scratch.h): first ends every process
# that a test started under it and that outlived its test (each
# carries HUEMILL_TEST_SCRATCH=ROOT in its environment), then removes the
# root. Run by the suite at its start and end, as a CTest fixture, so that
# a test killed by its time limit leaves nothing behind. With --list, only
# names those processes (one id a line).
set -u
list=false
if [ "${1:-}" = --list ]; then
    list=true
    shift
fi
root=${1:?usage: scratch_clean.sh [--list] ROOT}
marker="HUEMILL_TEST_SCRATCH=$root"

# The processes carrying the marker, but this script (grep -z: the
# environment is NUL-separated).
marked() {
    grep -lzxF -- "$marker" /proc/[0-9]*/environ 2>/dev/null |
        sed -e 's|^/proc/||' -e 's|/environ$||' | grep -vx -- "$$"
}

if $list; then
    marked
    exit 0
fi

# SIGKILL, repeated while any is left: one may fork while the others end.
for attempt in 1 2 3 4 5 6 7 8 9 10; do
    pids=$(marked)
    [ -z "$pids" ] && break
    kill -KILL $pids 2>/dev/null
    sleep 0.1
done
left=$(marked)
if [ -n "$left" ]; then
    echo "scratch_clean: processes still running under $root: $left" >&2
    exit 1
fi

# Tests may leave read-only folders: write permission first.
if [ -e "$root" ]; then
    chmod -R u+rwx "$root" 2>/dev/null
    rm -rf "$root"
fi
if [ -e "$root" ]; then
    echo "scratch_clean: could not remove $root" >&2
    exit 1
fi
exit 0
