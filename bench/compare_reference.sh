#!/bin/sh
# Runs the NumPy/SciPy reference and our engine benchmark on the same synthetic
# acquisitions (1 and 4 channels, 5,000 pulses) and prints the speed ratios,
# the agreement of the events and the share of pulses lost at chunk seams.
#
#   bench/compare_reference.sh [BUILD_DIR] [SHARED_BENCH_DIR]
#
# BUILD_DIR defaults to build-rel (a Release build with benchmarks on);
# SHARED_BENCH_DIR to ../shared/bench beside the repository.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-rel}
refdir=${2:-$here/../shared/bench}
py=/usr/bin/python3
bench=$build/bin/vantorel_bench
[ -x "$bench" ] || { echo "no benchmark executable at $bench" >&2; exit 1; }
[ -f "$refdir/make_raw.py" ] || { echo "no reference scripts in $refdir" >&2; exit 1; }
work=$(mktemp -d /tmp/vantorel_compare_XXXXXX)
for c in 1 4; do
  $py "$refdir/make_raw.py" --out-dir "$work/c$c" --channels $c --pulses 5000 --quiet > /dev/null
  $py "$refdir/ref_stats.py" "$work/c$c/20240131_005.h5" --no-single \
      --dump-events "$work/ref_${c}ch.csv" | tail -n 1 > "$work/ref_${c}ch.json"
done
VANTOREL_BENCH_RAW1=$work/c1/20240131_005.h5 VANTOREL_BENCH_RAW4=$work/c4/20240131_005.h5 \
VANTOREL_BENCH_EVENTS=$work/ours \
  "$bench" --benchmark_filter='BM_(Condition|ConditionOneChannel|ChunkSearch|WholeTrace)/' \
  --benchmark_min_time=0.5 --benchmark_format=json > "$work/ours.json" 2> /dev/null
"$py" - "$work" <<'PY'
import csv, json, sys
import numpy as np
w = sys.argv[1]
ours = {b["name"]: b["real_time"] / 1e3 for b in json.load(open(f"{w}/ours.json"))["benchmarks"]}
def events(path):
    out = {}
    for r in csv.DictReader(open(path)):
        out.setdefault(r["list"], []).append((int(r["pk_index"]), float(r["pk_size"])))
    return out
for c in (1, 4):
    ref = json.load(open(f"{w}/ref_{c}ch.json"))
    st = ref["stages_s"]
    cond, srch = ours[f"BM_Condition/{c}/real_time"], ours[f"BM_ChunkSearch/{c}/real_time"]
    floor = ours["BM_ConditionOneChannel/real_time"]
    print(f"{c} channel(s): reference condition {st['condition']:.3f} s, pool search {st['search_pool']:.3f} s "
          f"({ref['workers']} workers)")
    print(f"  ours: condition {cond:.3f} s (ratio {st['condition'] / cond:.1f}x), chunk search "
          f"{srch:.3f} s (ratio {st['search_pool'] / srch:.1f}x), whole trace "
          f"{ours[f'BM_WholeTrace/{c}/real_time']:.3f} s; one-channel conditioning {floor:.3f} s")
    R, O = events(f"{w}/ref_{c}ch.csv"), events(f"{w}/ours_{c}ch.csv")
    for lst in ("pks", "negpks", "baseline_peaks"):
        r, o = dict(R.get(lst, [])), dict(O.get(lst, []))
        same = [i for i in r if i in o]
        close = [i for i in same if abs(o[i] - r[i]) <= 1e-6 * abs(r[i])]
        print(f"  {lst}: reference {len(r)}, ours {len(o)}, same index {len(same)} "
              f"({100 * len(same) / max(len(r), 1):.2f} %), size within 1e-6 {len(close)} "
              f"({100 * len(close) / max(len(same), 1):.2f} %)")
    truth = json.load(open(f"{w}/c{c}/20240131_005_truth.json"))
    t_idx = np.array(truth["pulses"]["index"])
    seam = np.array(truth["pulses"]["seam_distance"])
    E = ref["end_guard_E"]
    found = np.array(sorted(i for i, _ in O.get("pks", [])))
    j = np.clip(np.searchsorted(found, t_idx), 1, len(found) - 1)
    d = np.minimum(np.abs(found[j - 1] - t_idx), np.abs(found[j] - t_idx))
    lost = (d > 3)
    at_seam = seam <= E
    print(f"  pulses within E={E} samples of a chunk seam: {at_seam.sum()} of {len(t_idx)} "
          f"({100 * at_seam.mean():.2f} %); of those unfound: {(lost & at_seam).sum()}; "
          f"unfound elsewhere: {(lost & ~at_seam).sum()}")
PY
rm -rf "$work"
