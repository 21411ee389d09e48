#!/usr/bin/env bash
# Sets up the machine, builds everything and takes a picture of every page of every road of the
# wizard on the demo product (installation, online patch, stream change, uninstall) and of its sheets
# (the agreement, the close question, a failure text), on a virtual display of its own. The pictures
# go to build/screenshots/, or to the folder given: `scripts/screenshots.sh DIR`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
tour="${BUILD_DIR:-build}/app/orvane-tour"
if [ $# -gt 0 ]; then
  exec "$tour" pictures --pictures "$1"
fi
exec "$tour" pictures
