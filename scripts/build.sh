#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR). Extra arguments go to cmake's configure step.
set -euo pipefail
case "${1:-}" in
  -h|--help)
    echo "usage: [BUILD_DIR=DIR] scripts/build.sh [CMAKE_CONFIGURE_ARGUMENT...]"
    echo "Configures and builds everything into build/ (or DIR). The arguments go to cmake's configure step."
    exit 0 ;;
esac
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
