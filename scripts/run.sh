#!/usr/bin/env bash
# Brings up the multiplexer and shows its session.
#
# With no arguments: builds `brisel-mux` and `mux-session`, starts the keeper
# of instance main in the background (it starts the brain), or finds it
# running, and prints the session as JSON, making a first Space running your
# shell when there is none. The keeper's pid goes to standard error: stop
# the keeper (and so the brain) with `kill PID`.
# With arguments: runs `brisel-mux` with them.
#
# BRISEL_RUN_BIN names a folder of programs already built, used as they are
# (no set-up, no build).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${BRISEL_RUN_BIN:-}" ]; then
  BIN=$BRISEL_RUN_BIN
else
  # Standard output is the session's alone.
  bash scripts/setup.sh >&2
  BUILD=${BUILD_DIR:-build/release}
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/brisel-ccache}
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISEL_BENCH=OFF >/dev/null
  if [ $# -eq 0 ]; then
    cmake --build "$BUILD" -j "$(nproc)" --target brisel-mux mux-session >&2
  else
    cmake --build "$BUILD" -j "$(nproc)" --target brisel-mux >&2
  fi
  BIN=$BUILD/bin
fi

if [ $# -gt 0 ]; then
  exec "$BIN/brisel-mux" "$@"
fi

# "started pid=N route=...", "already running", or "failed: why".
if ! report=$("$BIN/brisel-mux" launch --instance main); then
  echo "brisel-mux launch: $report" >&2
  exit 1
fi
echo "brisel-mux launch: $report" >&2
exec "$BIN/mux-session" --instance main
