#!/usr/bin/env bash
# Fails when an include points up the layers: base <- engine <- game <- game server.
# Shared game code gets its settings from its owner, so it never includes the
# configuration record.
set -euo pipefail
cd "$(dirname "$0")/../src"
FOUND=$( { grep -rnE '#include *[<"](engine|game)/' base || true
           grep -rnE '#include *[<"]game/' engine || true
           grep -rnE '#include *[<"]engine/shared/config\.h[>"]' game --exclude-dir=server || true; } )
if [ -n "$FOUND" ]; then
  echo "includes against the layer direction:"
  echo "$FOUND"
  exit 1
fi
