#!/usr/bin/env bash
# Sets up the machine, builds the program, the demo and the tour that drives them (no tests, no
# benchmarks) and opens the wizard on the demo product. With a display (DISPLAY or WAYLAND_DISPLAY)
# the wizard opens there for you to click; the first argument chooses the road (installation, the
# default; patch, setstream or uninstall) and the rest go to the program, e.g.
# `scripts/run.sh patch --locale de`. Without a display only the installation road can be shown: it
# is driven on a virtual display instead and a picture of every page goes to build/screenshots/; any
# other road, or program options, are refused there (exit 2), as is a road that does not exist. Every
# road installs into, or works on, build/demo/install/ with its home in build/demo/home/, and the
# script says what happened: the demo is reported installed only when all of it is there, otherwise
# what the wizard ended with. -h or --help says this in short.
set -euo pipefail
cd "$(dirname "$0")/.."
roads="installation, patch, setstream, uninstall"
case "${1:-}" in
  -h|--help)
    cat <<USAGE
usage: scripts/run.sh [ROAD] [PROGRAM_OPTION...]
Sets the machine up (scripts/setup.sh), builds the program, its demo product and the tour (no tests),
and opens the wizard on the demo. ROAD is one of $roads
(installation unless given); the options after it go to the program (man -l docs/orvane-patcher.1
lists them). Every road works on build/demo/install/, with the program's home in build/demo/home/.
Without a display (DISPLAY or WAYLAND_DISPLAY) only the installation road runs, on a virtual display
of its own, with a picture of every page in build/screenshots/.
USAGE
    exit 0 ;;
esac
road=installation
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  road=$1
  shift
fi
case "$road" in
  installation|patch|setstream|uninstall) ;;
  *) echo "run: there is no road \"$road\"; the roads are: $roads" >&2; exit 2 ;;
esac
display=no
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then display=yes; fi
if [ $display = no ] && [ "$road" != installation ]; then
  echo "run: the $road road needs a display (DISPLAY or WAYLAND_DISPLAY is not set); without one only the installation road is driven: scripts/run.sh" >&2
  exit 2
fi
if [ $display = no ] && [ $# -gt 0 ]; then
  echo "run: program options ($*) need a display (DISPLAY or WAYLAND_DISPLAY is not set); without one the installation road is driven as it is: scripts/run.sh" >&2
  exit 2
fi
scripts/setup.sh
build=${BUILD_DIR:-build}
# Only what the roads need: the tour depends on the program (with the demo's data and the worker)
# and on the demo web service.
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" --target orvane-tour
tour="$build/app/orvane-tour"
# The tour's own temporary files go into the build folder too.
mkdir -p "$build/tmp"
TMPDIR="$(cd "$build/tmp" && pwd)"
export TMPDIR
if [ $display = yes ]; then
  exec "$tour" run "$road" "$@"
fi
echo "run: no display (DISPLAY or WAYLAND_DISPLAY is not set), so here is the offscreen tour of the installation instead"
exec "$tour" tour
