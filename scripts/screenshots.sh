#!/usr/bin/env bash
# Sets up the machine, builds the program, the demo and the tour that drives them (no tests, no
# benchmarks) and takes a picture of every page of every road of the wizard on the demo product
# (installation with the page at work, online patch with the page at work, stream change, uninstall)
# and of its sheets (the agreement, About, the close question, a refusal, a failure text), and the
# welcome page and the agreement at scale 1.5 on a 1920x1080 screen and at scale 2 on a 2560x1440 one
# (installation-2-agreement@1.5x.png, ...@2x.png), on a virtual display of its own with a window manager
# (openbox), in English and in German. The pictures
# of each language go to build/screenshots/CODE/, or to DIR/CODE/:
#   scripts/screenshots.sh [--language CODE] [DIR]
# With --language (or LANGUAGE set) only that language is pictured.
# The pictures the README shows (docs/wizard-target-page.png, docs/wizard-patch-page.png) are taken
# from the English ones and replaced with them. They are made only as root: the tour then installs into
# /opt (the folder a root installation proposes) through a mount namespace of its own, so that no
# folder of this checkout shows in them.
# The demo is installed afresh into build/demo/install/ (what an earlier scripts/run.sh installed there goes).
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: $0 [--language CODE] [DIR]" >&2; exit 2; }
languages=()
dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) echo "usage: $0 [--language CODE] [DIR]"; echo "Pictures of every page of every road into build/screenshots/CODE/ (or DIR/CODE/)."; exit 0 ;;
    --language) [ $# -ge 2 ] && [ -n "$2" ] || usage; languages=("$2"); shift 2 ;;
    -*) usage ;;
    *) [ -z "$dir" ] || usage; dir="$1"; shift ;;
  esac
done
if [ ${#languages[@]} -eq 0 ]; then
  if [ -n "${LANGUAGE:-}" ]; then languages=("${LANGUAGE%%:*}"); else languages=(en de); fi
fi
scripts/setup.sh
build=${BUILD_DIR:-build}
[ -n "$dir" ] || dir="$build/screenshots"
# Only what the pictures need: the tour depends on the program (with the demo's data) and on the demo
# web service.
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" --target orvane-tour
tour="$build/app/orvane-tour"
# The tour's own temporary files go into the build folder too.
mkdir -p "$build/tmp"
TMPDIR="$(cd "$build/tmp" && pwd)"
export TMPDIR
status=0
for language in "${languages[@]}"; do
  if ! "$tour" pictures --language "$language" --pictures "$dir/$language"; then
    status=1
    continue
  fi
  [ "$language" = en ] || continue
  if [ "$(id -u)" != 0 ]; then
    echo "screenshots: docs/ keeps its pictures: they are made only as root, in a neutral folder (/opt)"
    continue
  fi
  if cp "$dir/en/installation-3-target.png" docs/wizard-target-page.png &&
     cp "$dir/en/patch-5-progress.png" docs/wizard-patch-page.png; then
    echo "screenshots: docs/wizard-target-page.png and docs/wizard-patch-page.png are the current wizard's"
  else
    status=1
  fi
done
exit $status
