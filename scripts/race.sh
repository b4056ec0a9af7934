#!/usr/bin/env bash
# Starts the server as the README does, on the default map with a fresh save
# folder, races three test clients on it (build/race_clients), then restarts it
# and asks for the ranks. Fails when a finish line, the score file or a rank is
# not what the race made. The score file lands in the build folder's "records".
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
PORT=8303
RECORDS="$BUILD_DIR/records/Vantor 4_record.dtb"
if [ -e "$RECORDS" ]; then
  echo "race: '$RECORDS' exists; the race needs a map without records" >&2
  exit 1
fi
SAVE="$(mktemp -d)"
SERVER=
LOG=
cleanup() {
  if [ -n "$SERVER" ]; then kill -TERM "$SERVER" 2>/dev/null || true; fi
  rm -rf "$SAVE"
  rm -f "$RECORDS"
}
trap cleanup EXIT

# Starts the server in the background, its output in $LOG.
start_server() {
  LOG="$SAVE/server-$1.log"
  XDG_DATA_HOME="$SAVE" BUILD_DIR="$BUILD_DIR" bash "$ROOT/scripts/run-server.sh" >"$LOG" 2>&1 &
  SERVER=$!
  for _ in $(seq 1800); do
    if grep -q "\[server\]: version" "$LOG"; then return 0; fi
    if ! kill -0 "$SERVER" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "race: the server did not start" >&2
  cat "$LOG" >&2
  return 1
}

stop_server() {
  kill -TERM "$SERVER"
  local Status=0
  wait "$SERVER" || Status=$?
  SERVER=
  if [ "$Status" != 0 ]; then
    echo "race: the server exited with $Status" >&2
    tail -n 20 "$LOG" >&2
    return 1
  fi
}

run_clients() {
  if ! "$BUILD_DIR/race_clients" -p "$PORT" "$@"; then
    tail -n 20 "$LOG" >&2
    return 1
  fi
}

start_server race
run_clients -m "$ROOT/data/maps-src/Vantor 4.txt" -r "$RECORDS" race
stop_server
start_server ranks
run_clients ranks
stop_server
echo "race: done"
