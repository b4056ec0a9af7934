#!/usr/bin/env bash
# Builds the server and starts it from the build folder; extra words go to the server.
# BUILD_DIR names another build folder; QM_NO_BUILD=1 starts what is built already.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
if [ "${QM_NO_BUILD:-}" != 1 ]; then
  bash "$ROOT/scripts/build.sh" "$BUILD_DIR"
fi
cd "$BUILD_DIR"
exec ./quillmoor-server "$@"
