#!/usr/bin/env bash
# Regenerates src/base/unicode_tables.cpp. Needs Debian's libicu-dev; the build does not.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
c++ -std=c++17 -O2 -Wall -Wextra -o "$WORK/gen" "$ROOT/scripts/gen-unicode-tables.cpp" $(pkg-config --cflags --libs icu-uc icu-i18n)
"$WORK/gen" > "$WORK/unicode_tables.cpp"
mv "$WORK/unicode_tables.cpp" "$ROOT/src/base/unicode_tables.cpp"
