# Shared by the reseal bench scripts: runs two commands alternately and
# prints each one's median wall time and their ratio. Source it.

# bench_start NAME [BUILD]: sets build, reseal and work (a fresh folder,
# removed on exit) and goes into work.
bench_start() {
  build=$(cd "${2:-build}" && pwd)
  reseal=$build/reseal
  [ -x "$reseal" ] || { echo "no $reseal: build first" >&2; exit 1; }
  work=$(mktemp -d "${TMPDIR:-/tmp}/reseal-$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cd "$work"
}

# build_floor: compiles floor.c (plain C, static, as a floor is) into the
# work folder and prints its path.
build_floor() {
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  ${CC:-cc} -O2 -static -pthread -mpclmul -msse4.1 "$here/floor.c" -o "$work/.floor" ||
    { echo "cannot build the floor (a C compiler and static glibc are needed)" >&2; exit 1; }
  echo "$work/.floor"
}

# Microseconds since the epoch, without starting a process.
now_us() { local t=${EPOCHREALTIME/[.,]/}; echo "$t"; }

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# compare ROUNDS LABEL_A "CMD_A" LABEL_B "CMD_B" [GOAL]: each command runs in
# the current directory with its output discarded, A then B, ROUNDS times;
# prints the medians and B / A (and whether it meets GOAL, a ratio, if given).
compare() {
  local rounds=$1 label_a=$2 cmd_a=$3 label_b=$4 cmd_b=$5 goal=${6:-}
  local a_times=() b_times=() start
  for _ in $(seq "$rounds"); do
    start=$(now_us); eval "$cmd_a" > /dev/null; a_times+=($(( $(now_us) - start )))
    start=$(now_us); eval "$cmd_b" > /dev/null; b_times+=($(( $(now_us) - start )))
  done
  local a_med b_med
  a_med=$(printf '%s\n' "${a_times[@]}" | median)
  b_med=$(printf '%s\n' "${b_times[@]}" | median)
  printf '  %-28s median %8.2f ms\n' "$label_a" "$(awk -v t="$a_med" 'BEGIN {print t / 1000}')"
  printf '  %-28s median %8.2f ms\n' "$label_b" "$(awk -v t="$b_med" 'BEGIN {print t / 1000}')"
  awk -v a="$a_med" -v b="$b_med" -v g="$goal" -v la="$label_b" -v lb="$label_a" 'BEGIN {
    r = b / a
    printf "  ratio %s / %s = %.2f", la, lb, r
    if (g != "") printf "   (goal %s: %s)", g, (r <= g ? "met" : "NOT met")
    printf "\n" }'
}
