#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: one test per core at a time, each given
# 300 s unless it says it needs more (its TIMEOUT). Then says what did not run, one line per reason
# with its count: ctest lists a test that skipped itself (GTEST_SKIP) as not run ("Skipped") without
# its reason, and run by an ordinary user the end-to-end roads and the tests of root's own rules skip
# so, each naming why in the log (build/Testing/Temporary/LastTest.log). The exit status is ctest's.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h|--help)
    echo "usage: [BUILD_DIR=DIR] scripts/test.sh [CMAKE_CONFIGURE_ARGUMENT...]"
    echo "Sets up the machine (scripts/setup.sh), builds into build/ (or DIR) and runs every test with ctest;"
    echo "ends with a line for each reason tests did not run. The arguments go to cmake's configure step."
    exit 0 ;;
esac
scripts/setup.sh
scripts/check-qt-includes.sh
scripts/build.sh "$@"
build=${BUILD_DIR:-build}
export QT_QPA_PLATFORM=offscreen
status=0
mkdir -p "$build/Testing/Temporary"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300 | tee "$build/Testing/Temporary/ctest-output.txt" ||
  status=$?
bash scripts/skipped-tests.sh "$build/Testing/Temporary/LastTest.log" "$build/Testing/Temporary/ctest-output.txt" ||
  echo "test.sh: cannot tell which tests did not run" >&2
exit "$status"
