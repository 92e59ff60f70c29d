# Shared by the huecheck bench scripts: the alternating timing of the reseal
# scripts (compare, median), with huecheck, huemill and reseal of one build.
# Source it.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../reseal" && pwd)/timing.sh"

# huecheck_bench_start NAME [BUILD]: sets build, huecheck, huemill, reseal and
# work (a fresh folder, removed on exit) and goes into work.
huecheck_bench_start() {
  bench_start "huecheck-$1" "${2:-build}"
  huecheck=$build/huecheck
  huemill=$build/huemill
  examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../examples" && pwd)
  for program in "$huecheck" "$huemill"; do
    [ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
  done
  echo "load: $(uptime)"
}
