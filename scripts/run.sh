#!/usr/bin/env bash
# Sets up the machine, builds everything and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exe="${BUILD_DIR:-build}/app/orvane-patcher"
if [ -x "$exe" ]; then
  exec "$exe" "$@"
fi
echo "Built the framework libraries. The patcher application itself is not built yet; run scripts/test.sh for the tests."
