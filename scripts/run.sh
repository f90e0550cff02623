#!/usr/bin/env bash
# Installs dependencies, builds the engine, the shooter and its data file, and
# starts the shooter in a window: arrows or W/S move, Space fires, Enter starts,
# Esc restarts (quits from the story), F toggles full screen. Sound plays when
# the machine has an audio device; without one the game runs silent.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=${ORVANE_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja
# orvane depends on the packed data file, which lands beside it.
cmake --build "$BUILD_DIR" --target orvane
exec "$BUILD_DIR/orvane" -game "$BUILD_DIR/data.win" "$@"
