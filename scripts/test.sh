#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the tests; then builds the
# core library and its tests once more with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs those too.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

JOBS=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVANTOREL_SANITIZE=ON -DVANTOREL_BUILD_GUI=OFF -DVANTOREL_BUILD_BENCH=OFF \
  -DVANTOREL_BUILD_PROGRAMS=OFF
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS" -L core
