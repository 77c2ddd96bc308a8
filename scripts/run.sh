#!/usr/bin/env bash
# Sets up the machine, builds the suite and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

# The start-up of every analysis program: directory tree, required files, version.
exec build/bin/vantorel_startup_check "$@"
