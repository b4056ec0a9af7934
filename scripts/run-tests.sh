#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
bash "$ROOT/scripts/build.sh" "$BUILD_DIR" "$@"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)"
