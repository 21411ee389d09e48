#!/usr/bin/env bash
# Sets up the machine, builds everything and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exe="${BUILD_DIR:-build}/app/orvane-patcher"
exec "$exe" "$@"
