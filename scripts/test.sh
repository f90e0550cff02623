#!/usr/bin/env bash
# Installs dependencies, configures, builds and runs every test.
# Extra arguments are passed to cmake's configure step (e.g. -DORVANE_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=${ORVANE_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja "$@"
cmake --build "$BUILD_DIR"
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" ${ORVANE_CTEST_ARGS:-}
