#!/bin/sh
# Draws every plot window from two synthetic 4-channel statistics files under a
# virtual display and writes one PNG per window into OUT_DIR.
#
#   plot_screenshots.sh BIN_DIR OUT_DIR [SAMPLES]
#
# BIN_DIR holds vt_stats_bench and vt_plot_screenshots (build/bin). The data
# and the reference tree go into a temporary VANTOREL_ROOT.
set -eu
bin=$1
out=$2
samples=${3:-2000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VANTOREL_ROOT="$work/root"
mkdir -p "$out"

# Two acquisitions of different pulse counts and noise, numbers 5 and 6.
data="$work/data"
"$bin/vt_stats_bench" --make-synthetic "$data" --channels 4 --samples "$samples" >/dev/null
"$bin/vt_stats_bench" --make-synthetic "$data" --channels 4 --samples "$samples" \
    --pulses 3000 --number 6 --seed 2 >/dev/null
for raw in "$data/20240131_005.h5" "$data/20240131_006.h5"; do
    "$bin/vt_stats_bench" "$raw" | tail -n 1
done
stats1=$(ls "$data"/20240131_005_ss*.h5 | head -n 1)
stats2=$(ls "$data"/20240131_006_ss*.h5 | head -n 1)

if [ -n "${DISPLAY:-}" ]; then
    "$bin/vt_plot_screenshots" "$out" "$stats1" "$stats2"
else
    xvfb-run -a -s "-screen 0 1600x1000x24" "$bin/vt_plot_screenshots" "$out" "$stats1" "$stats2"
fi
ls "$out"/*.png >/dev/null
