#!/usr/bin/env bash
# Sets up the machine, builds the suite and runs its main job. With
# --live-road (first argument) it runs the live road instead after the same
# set-up and build: scripts/live_road.sh (the acquisition program on its
# simulated instrument with its live back end, unattended).
set -euo pipefail
cd "$(dirname "$0")/.."
live_road=0
if [ "${1:-}" = "--live-road" ]; then live_road=1; shift; fi

bash scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

if [ "$live_road" = 1 ]; then
  exec bash scripts/live_road.sh build "$@"
fi

# The start-up of every analysis program: directory tree, required files, version.
build/bin/vantorel_startup_check "$@"

# The main road of the analysis side: a freshly generated 4-channel synthetic
# acquisition becomes a statistics file beside it, with its database row.
root="${VANTOREL_ROOT:-$HOME/Vantorel}"
folder="$root/Data/synthetic_$(date +%Y%m%d_%H%M%S)"
raw="$(build/bin/vt_stats_bench --make-synthetic "$folder" --channels 4 --samples 2000000 --pulses 5000 | tail -n 1)"
echo "Synthetic acquisition: $raw"
bench_out="$(build/bin/vt_stats_bench "$raw")"
echo "$bench_out"
stats="$(echo "$bench_out" | tail -n 1 | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["stats_file"])')"

# The analysis program with both files loaded, the statistics file active. With
# a display the window stays open until it is closed; without one it runs on a
# virtual display and leaves a picture of its main window.
if [ -n "${DISPLAY:-}" ]; then
  build/bin/derazid --load "$raw" "$stats"
else
  xvfb-run -a build/bin/derazid --load "$raw" "$stats" --screenshot build/derazid_main.png
  echo "Main window: build/derazid_main.png"
fi
