#!/bin/bash
# Every benchmark once, as the test suite runs it (label bench):
#   quick-test.sh <benchmark> <scratch folder>
#
# The benchmark runs in quick mode (KOLM_BENCH_QUICK=1: each of its benchmarks once, on its smallest
# workload, its yardsticks with it; see bench/BenchSupport.h) with its own scratch folders in a folder
# of <scratch folder> ($TMPDIR). It fails when the program ends with another status than 0, when one of
# its benchmarks reports an error (a yardstick that is not installed, a road it could not measure,
# sides that disagree), or when it leaves anything in its scratch folder. Run as another user than
# root, a road that needs root is not counted against it (it says "as root").
set -u
bench=$1
scratch=$2
[ -x "$bench" ] || { echo "quick-test: no benchmark at $bench"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/tmp" || exit 1
chmod 0755 "$scratch" "$scratch/tmp" || exit 1

TMPDIR="$scratch/tmp" KOLM_BENCH_QUICK=1 "$bench" --benchmark_min_time=0.01 >"$scratch/out.txt" 2>&1
status=$?
cat "$scratch/out.txt"

failures=0
fail() { echo "quick-test: $*"; failures=$((failures + 1)); }
[ $status = 0 ] || fail "$(basename "$bench") ended with $status"
errors=$(grep "ERROR OCCURRED" "$scratch/out.txt")
[ "$(id -u)" = 0 ] || errors=$(grep -v "as root" <<<"$errors")
[ -z "$errors" ] || fail "$(basename "$bench") could not run:
$errors"
left=$(ls -A "$scratch/tmp")
[ -z "$left" ] || fail "$(basename "$bench") left in its scratch folder: $left"
[ $failures = 0 ] || exit 1
rm -rf "$scratch"
