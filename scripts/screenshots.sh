#!/usr/bin/env bash
# Sets up the machine, builds the program, the demo and the tour that drives them (no tests, no
# benchmarks) and takes a picture of every page of every road of the wizard on the demo product
# (installation with the page at work, online patch with the page at work, stream change, uninstall)
# and of its sheets (the agreement, About, the close question, a refusal, a failure text), on a
# virtual display of its own with a window manager (openbox), in English and in German. The pictures go to build/screenshots/en/ and
# build/screenshots/de/, or to DIR/en/ and DIR/de/:
#   scripts/screenshots.sh [--language CODE] [DIR]
# With --language (or LANGUAGE set) only that language is pictured, into build/screenshots/CODE/ or DIR.
# The demo is installed afresh into build/demo/install/ (what an earlier scripts/run.sh installed there goes).
set -euo pipefail
cd "$(dirname "$0")/.."
languages=()
dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --language) [ $# -ge 2 ] || { echo "usage: $0 [--language CODE] [DIR]" >&2; exit 2; }; languages=("$2"); shift 2 ;;
    -*) echo "usage: $0 [--language CODE] [DIR]" >&2; exit 2 ;;
    *) dir="$1"; shift ;;
  esac
done
if [ ${#languages[@]} -eq 0 ]; then
  if [ -n "${LANGUAGE:-}" ]; then languages=("${LANGUAGE%%:*}"); else languages=(en de); fi
fi
scripts/setup.sh
build=${BUILD_DIR:-build}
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
  if [ -n "$dir" ] && [ ${#languages[@]} -gt 1 ]; then
    "$tour" pictures --language "$language" --pictures "$dir/$language" || status=1
  elif [ -n "$dir" ]; then
    "$tour" pictures --language "$language" --pictures "$dir" || status=1
  else
    "$tour" pictures --language "$language" || status=1
  fi
done
exit $status
