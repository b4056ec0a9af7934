#!/usr/bin/env bash
# Builds the server and starts it from the build folder; extra words go to the server.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
bash "$ROOT/scripts/build.sh" "$ROOT/build"
cd "$ROOT/build"
exec ./quillmoor-server "$@"
