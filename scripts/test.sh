#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: one test per core at a time, each given
# 300 s unless it says it needs more (its TIMEOUT). Then says what did not run, one line per reason
# with its count: ctest lists a test that skipped itself (GTEST_SKIP) as not run ("Skipped") without
# its reason, and run by an ordinary user the end-to-end roads and the tests of root's own rules skip
# so, each naming why in the log (build/Testing/Temporary/LastTest.log). The exit status is ctest's.
# --label-exclude REGEX leaves out the tests whose label matches (ctest's option of that name): CI's
# second build type leaves out those it runs in the first (.ci/run), and the script says how many.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h|--help)
    echo "usage: [BUILD_DIR=DIR] scripts/test.sh [--label-exclude REGEX] [CMAKE_CONFIGURE_ARGUMENT...]"
    echo "Sets up the machine (scripts/setup.sh), builds into build/ (or DIR) and runs every test with ctest"
    echo "(but those with a label that REGEX matches); ends with a line for each reason tests did not run."
    echo "The other arguments go to cmake's configure step."
    exit 0 ;;
esac
exclude=()
if [ "${1:-}" = --label-exclude ]; then
  [ -n "${2:-}" ] || { echo "test.sh: --label-exclude needs a regular expression of labels" >&2; exit 2; }
  exclude=(--label-exclude "$2")
  shift 2
fi
scripts/setup.sh
scripts/check-qt-includes.sh
scripts/build.sh "$@"
build=${BUILD_DIR:-build}
export QT_QPA_PLATFORM=offscreen
status=0
mkdir -p "$build/Testing/Temporary"
# Counted before the run: a listing (-N) writes the log of the folder too, which the run then writes.
# The fixtures' setup and check, which a listing adds and the run keeps, are not counted.
if [ ${#exclude[@]} -gt 0 ]; then
  left_out=$(ctest --test-dir "$build" -N --label-regex "${exclude[1]}" --fixture-exclude-any ".*" | sed -n 's/^Total Tests: //p')
fi
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300 "${exclude[@]}" | tee "$build/Testing/Temporary/ctest-output.txt" ||
  status=$?
bash scripts/skipped-tests.sh "$build/Testing/Temporary/LastTest.log" "$build/Testing/Temporary/ctest-output.txt" ||
  echo "test.sh: cannot tell which tests did not run" >&2
if [ ${#exclude[@]} -gt 0 ]; then
  echo "test.sh: ${left_out:-no} tests labelled ${exclude[1]} left out (--label-exclude)"
fi
exit "$status"
