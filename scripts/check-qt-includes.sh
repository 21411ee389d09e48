#!/usr/bin/env bash
# Fails when a Qt header is included anywhere outside platform/qt/ and bench/qt/: everything above the
# platform layer talks to Qt only through the layer's own types, and the benchmarks' Qt yardsticks
# (bench/qt/, linked only by the benchmarks) are the one other room that may include Qt.
set -euo pipefail
case "${1:-}" in
  -h|--help)
    echo "usage: scripts/check-qt-includes.sh"
    echo "Fails, naming them, when files outside platform/qt/ and bench/qt/ include a Qt header."
    exit 0 ;;
esac
cd "$(dirname "$0")/.."
hits=$(git ls-files -co --exclude-standard -- '*.h' '*.hpp' '*.cpp' '*.cc' '*.inc' \
         | grep -v -e '^platform/qt/' -e '^bench/qt/' \
         | xargs -r grep -lE '^\s*#\s*include\s*[<"](Q[A-Za-z0-9_]+|Qt[A-Za-z0-9_]+/[A-Za-z0-9_]+)(\.h)?[>"]' || true)
if [ -n "$hits" ]; then
  echo "Qt headers included outside platform/qt/ and bench/qt/:" >&2
  echo "$hits" >&2
  exit 1
fi
