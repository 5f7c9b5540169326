#!/usr/bin/env bash
# Builds the release programs and runs the multiplexer program.
# Arguments are passed to brisel-mux (default: version).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
BUILD=${BUILD_DIR:-build/release}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/brisel-ccache}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISEL_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target brisel-mux
if [ $# -eq 0 ]; then set -- version; fi
exec "$BUILD/bin/brisel-mux" "$@"
