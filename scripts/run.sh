#!/usr/bin/env bash
# Sets up the machine, builds everything and opens the wizard on the demo product. With a display
# (DISPLAY or WAYLAND_DISPLAY) the wizard opens there for you to click; the arguments choose the road
# (installation, the default; patch, uninstall or setstream) and pass options to the program, e.g.
# `scripts/run.sh patch --locale de`. Without a display it drives the installation road offscreen
# instead, writes a picture of every page to build/screenshots/ and says where the demo went.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
tour="${BUILD_DIR:-build}/app/orvane-tour"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$tour" run "$@"
fi
echo "run: no display (DISPLAY or WAYLAND_DISPLAY is not set), so here is the offscreen tour of the installation instead"
exec "$tour" tour
