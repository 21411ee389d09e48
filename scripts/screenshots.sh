#!/usr/bin/env bash
# Sets up the machine, builds everything and takes a picture of every page of every road of the
# wizard on the demo product (installation, online patch, stream change, uninstall) and of its sheets
# (the agreement, the close question, a failure text), on a virtual display of its own. The pictures
# go to build/screenshots/, or to the folder given: `scripts/screenshots.sh DIR`. The demo is installed
# afresh into build/demo/install/ (what an earlier scripts/run.sh installed there goes).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build=${BUILD_DIR:-build}
tour="$build/app/orvane-tour"
# The tour's own temporary files go into the build folder too.
mkdir -p "$build/tmp"
TMPDIR="$(cd "$build/tmp" && pwd)"
export TMPDIR
if [ $# -gt 0 ]; then
  exec "$tour" pictures --pictures "$1"
fi
exec "$tour" pictures
