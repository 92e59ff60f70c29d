# Sourced by the cross-test scripts: the counts of a ctest log's summary
# line ("N% tests passed, N tests failed out of N"), in the variables
# passed and failed. A log without that line (ctest never got that far)
# counts as 0 passed, 1 failed.
# Usage: ctest_counts LOG
ctest_counts() {
  local line total
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1 || true)
  if [ -z "$line" ]; then
    passed=0 failed=1
    return
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$(( total - failed ))
}
