#!/usr/bin/env bash
# Rewrites the built-in registry's pin (Tests/Builtins/RegistryWhole.inc and
# RegistryTables.inc) from the registry as the engine now registers it, then
# runs the checks against it. Ids are what compiled games bind to: review the
# diff, which should show only the entries a change meant to add or move.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${ORVANE_BUILD_DIR:-build}
[ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja
cmake --build "$BUILD_DIR" --target test_builtins
ORVANE_PIN_REGISTRY="$PWD/Tests/Builtins" "$BUILD_DIR/Tests/test_builtins" --gtest_filter=RegistryPin.*
cmake --build "$BUILD_DIR" --target test_builtins
"$BUILD_DIR/Tests/test_builtins" --gtest_filter='*RegistryTables*:*WholeRegistry*'
git --no-pager diff --stat -- Tests/Builtins/RegistryWhole.inc Tests/Builtins/RegistryTables.inc
