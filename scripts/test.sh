#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer + UBSan (warnings are
# errors), runs every test, builds the main job's programs as `run.sh` does,
# runs the UI core's tests again under ThreadSanitizer, then runs each fuzz
# target for a bounded time.
#   FUZZ_SECONDS=20   seconds per fuzz target (0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

BUILD=$(realpath -m "${BUILD_DIR:-build/ci}")
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
JOBS=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/brisel-ccache}
# Paths relative to the checkout, so every clone and work tree shares one cache.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake -S . -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DBRISEL_SANITIZE=ON -DBRISEL_FUZZ=ON -DBRISEL_BENCH=ON -DBRISEL_WERROR=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"

ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure --timeout 300

# The main job's programs as `run.sh` builds them: the system's default
# compiler, Release.
MAIN_BUILD="$BUILD-main"
cmake -S . -B "$MAIN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISEL_BENCH=OFF >/dev/null
cmake --build "$MAIN_BUILD" -j "$JOBS" --target brisel-mux mux-session

# The UI core's concurrency rules, once more under ThreadSanitizer.
TSAN_BUILD="$BUILD-tsan"
cmake -S . -B "$TSAN_BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DBRISEL_GLINT_TSAN=ON -DBRISEL_WERROR=ON >/dev/null
cmake --build "$TSAN_BUILD" -j "$JOBS" --target glint_tests
TSAN_OPTIONS=halt_on_error=1 "$TSAN_BUILD/ui-framework/glint/glint_tests" --gtest_brief=1

if [ "$FUZZ_SECONDS" -gt 0 ] && [ -d "$BUILD/fuzzers" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  pids=()
  names=()
  for fuzzer in "$BUILD"/fuzzers/*; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    seeds="fuzz/corpus/${name%_fuzz}"
    corpus="$work/$name"
    mkdir -p "$corpus"
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
    (cd "$work" && "$fuzzer" -max_total_time="$FUZZ_SECONDS" -max_len=65536 -rss_limit_mb=2048 \
        -print_final_stats=0 "$corpus" >"$work/$name.log" 2>&1) &
    pids+=($!)
    names+=("$name")
  done
  failed=0
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "fuzz target ${names[$i]} found a fault:"
      tail -n 60 "$work/${names[$i]}.log"
      failed=1
    else
      echo "fuzz target ${names[$i]}: no finding in ${FUZZ_SECONDS}s"
    fi
  done
  [ "$failed" -eq 0 ] || exit 1
fi
