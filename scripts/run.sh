#!/usr/bin/env bash
# Sets up the machine, builds everything and opens the wizard on the demo product. With a display
# (DISPLAY or WAYLAND_DISPLAY) the wizard opens there for you to click; the arguments choose the road
# (installation, the default; patch, uninstall or setstream) and pass options to the program, e.g.
# `scripts/run.sh patch --locale de`. Without a display it drives the installation road offscreen
# instead and writes a picture of every page to build/screenshots/. Every road installs into, or works
# on, build/demo/install/ with its home in build/demo/home/, and the script says what happened: the
# demo is reported installed only when all of it is there, otherwise what the wizard ended with.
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
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$tour" run "$@"
fi
echo "run: no display (DISPLAY or WAYLAND_DISPLAY is not set), so here is the offscreen tour of the installation instead"
exec "$tour" tour
