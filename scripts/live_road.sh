#!/usr/bin/env bash
# The live road unattended: `acquire -f` with its back end, driven by a UI
# script from the start through the live size distribution and the stop
# point to End Run and the close. Usage: scripts/live_road.sh [BUILD_DIR]
# [--particles N] (N: the stop point's "Number of Particles >", 1000 unless
# given). Runs on a virtual display when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
build="build"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build="$1"; shift; fi
if [ -n "${DISPLAY:-}" ] || [ "${QT_QPA_PLATFORM:-}" = "offscreen" ]; then
  exec /usr/bin/python3 scripts/live_road.py "$build" "$@"
fi
exec xvfb-run -a /usr/bin/python3 scripts/live_road.py "$build" "$@"
