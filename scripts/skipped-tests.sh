#!/usr/bin/env bash
# What a ctest run did not run, one line per reason with its count:
#   scripts/skipped-tests.sh LAST_TEST_LOG CTEST_OUTPUT
# LAST_TEST_LOG is the run's build/Testing/Temporary/LastTest.log: a GoogleTest test that skipped
# itself wrote "<file>:<line>: Skipped" and its reason on the next line, and ctest listed it as not run
# ("Skipped"). CTEST_OUTPUT is what ctest printed: the tests it did not run itself (a skip code, a missing
# executable) are listed under "The following tests did not run:", and their reason is the first line
# of their output. Prints nothing when everything ran.
set -euo pipefail
case "${1:-}" in
  -h|--help)
    echo "usage: scripts/skipped-tests.sh LAST_TEST_LOG CTEST_OUTPUT"
    echo "Says what a ctest run did not run, one line per reason with its count (scripts/test.sh calls it)."
    exit 0 ;;
esac
log=${1:?usage: skipped-tests.sh LAST_TEST_LOG CTEST_OUTPUT}
output=${2:?usage: skipped-tests.sh LAST_TEST_LOG CTEST_OUTPUT}
[ -r "$log" ] || { echo "skipped-tests: no test log $log" >&2; exit 1; }
not_run=$(sed -n '/^The following tests did not run:/,/^$/p' "$output" 2>/dev/null |
            sed -nE 's/^[[:space:]]*[0-9]+ - (.+) \(([^)]+)\)$/\1\t\2/p')
awk -F '\t' -v not_run="$not_run" '
  BEGIN {
    n = split(not_run, rows, "\n")
    for (i = 1; i <= n; i++) if (split(rows[i], row, "\t") == 2) ctest_kind[row[1]] = row[2]
  }
  /^[0-9]+\/[0-9]+ Test: / { total++; name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
  /^Output:$/ { inside = 1; first = ""; itself = 0; getline; next }
  /^<end of output>$/ {
    # A test that skipped itself is counted once, by its own reason, though ctest lists it too.
    if ((name in ctest_kind) && !itself) {
      reason = first != "" ? first : "(no reason given)"
      sub(/^skipped: /, "", reason)
      count[reason " (" ctest_kind[name] " by ctest)"]++
    }
    inside = 0; pending = 0; next
  }
  !inside { next }
  first == "" && $0 != "" && $0 !~ /^Running main\(\) from / { first = $0 }
  pending && $0 != "" {
    count[$0 ~ /^\[  SKIPPED \]/ ? "(no reason given)" : $0]++
    pending = 0
    itself = 1
  }
  /: Skipped$/ { pending = 1 }
  END {
    for (reason in count) skipped += count[reason]
    if (skipped) printf "%d of %d tests did not run (ctest lists them as not run, without their reasons):\n", skipped, total
    fflush()
    for (reason in count) printf "%d\t%s\n", count[reason], reason | "sort -t \"\t\" -k1,1nr -k2"
  }' "$log" |
  awk -F '\t' 'NF == 2 { printf "skipped: %d test%s: %s\n", $1, $1 == 1 ? "" : "s", $2; next } { print "test.sh: " $0 }'
