#!/usr/bin/env bash
# Installs dependencies, builds, and starts the shooter in a window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=${ORVANE_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja
cmake --build "$BUILD_DIR" --target orvane
exec "$BUILD_DIR/orvane" "$@"
