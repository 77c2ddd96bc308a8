#!/bin/sh
# Runs the NumPy/SciPy reference and our whole-file statistics command on the
# same synthetic acquisitions (1 and 4 channels, 2,000,000 samples, 5,000
# pulses), alternately, several rounds, and prints for each file the best and
# median times, the speed ratio (reference pool over vt_stats_bench, reading
# and saving included), our stages, the agreement of the events and the
# pulses found near chunk seams.
#
#   bench/compare_reference.sh [BUILD_DIR] [SHARED_BENCH_DIR] [ROUNDS]
#
# BUILD_DIR defaults to build-rel (a Release build); SHARED_BENCH_DIR to
# ../shared/bench beside the repository; ROUNDS to 5. The machine may be shared:
# the runs alternate so that both sides see the same load.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-rel}
refdir=${2:-$here/../shared/bench}
rounds=${3:-5}
py=/usr/bin/python3
stats=$build/bin/vt_stats_bench
[ -x "$stats" ] || { echo "no vt_stats_bench at $stats" >&2; exit 1; }
[ -f "$refdir/make_raw.py" ] || { echo "no reference scripts in $refdir" >&2; exit 1; }
work=$(mktemp -d /tmp/vantorel_compare_XXXXXX)
trap 'rm -rf "$work"' EXIT
export VANTOREL_ROOT="$work/root"
for c in 1 4; do
  $py "$refdir/make_raw.py" --out-dir "$work/c$c" --channels $c --pulses 5000 --quiet > /dev/null
done
r=1
while [ $r -le "$rounds" ]; do
  for c in 1 4; do
    raw=$work/c$c/20240131_005.h5
    dump=""
    [ $r -eq 1 ] && dump="--dump-events $work/ref_${c}ch.csv"
    # shellcheck disable=SC2086
    $py "$refdir/ref_stats.py" "$raw" --no-single $dump | tail -n 1 >> "$work/ref_${c}ch.jsonl"
    "$stats" "$raw" | tail -n 1 >> "$work/ours_${c}ch.jsonl"
  done
  r=$((r + 1))
done
"$py" - "$work" <<'PY'
import csv, glob, json, statistics, sys
import h5py
import numpy as np
w = sys.argv[1]

def rows(path):
    return [json.loads(line) for line in open(path) if line.strip()]

def ref_events(path):
    out = {}
    for r in csv.DictReader(open(path)):
        out.setdefault(r["list"], {})[int(r["pk_index"])] = float(r["pk_size"])
    return out

def our_events(stats_file):
    out = {}
    with h5py.File(stats_file, "r") as f:
        for lst in ("pks", "negpks", "baseline_peaks"):
            t = f[lst][()]
            out[lst] = dict(zip(t["pk_index"].tolist(), t["pk_size"].tolist()))
    return out

for c in (1, 4):
    ref, ours = rows(f"{w}/ref_{c}ch.jsonl"), rows(f"{w}/ours_{c}ch.jsonl")
    rt = [r["wall_s"]["pool"] for r in ref]
    ot = [o["total_s"] for o in ours]
    print(f"{c} channel(s), {len(rt)} rounds alternating; reference pool ({ref[0]['workers']} workers) "
          f"best {min(rt):.3f} s median {statistics.median(rt):.3f} s; vt_stats_bench best {min(ot):.3f} s "
          f"median {statistics.median(ot):.3f} s")
    print(f"  ratio: median {statistics.median(rt) / statistics.median(ot):.1f}x, "
          f"best {min(rt) / min(ot):.1f}x, per round "
          + " ".join(f"{a / b:.1f}" for a, b in zip(rt, ot)))
    st = {k: statistics.median(o[k] for o in ours) for k in ("read_s", "condition_s", "search_s", "fields_s", "save_s")}
    best = {k: min(o[k] for o in ours) for k in st}
    print("  our stages, median (best) ms: " + ", ".join(
        f"{k[:-2]} {1e3 * st[k]:.0f} ({1e3 * best[k]:.0f})" for k in st))
    rs = {k: statistics.median(r["stages_s"][k] for r in ref) for k in ("read", "condition", "search_pool")}
    print("  reference stages, median ms: " + ", ".join(f"{k} {1e3 * v:.0f}" for k, v in rs.items()))
    R, O = ref_events(f"{w}/ref_{c}ch.csv"), our_events(ours[-1]["stats_file"])
    for lst in ("pks", "negpks", "baseline_peaks"):
        r, o = R.get(lst, {}), O.get(lst, {})
        same = [i for i in r if i in o]
        pos = [i for i in same if r[i] > 0]
        close = [i for i in pos if abs(o[i] - r[i]) <= 1e-6 * abs(r[i])]
        print(f"  {lst}: reference {len(r)}, ours {len(o)}, same index {len(same)} "
              f"({100 * len(same) / max(len(r), 1):.2f} %), size within 1e-6 {len(close)} of {len(pos)} "
              f"positive ({100 * len(close) / max(len(pos), 1):.2f} %)")
    truth = json.load(open(f"{w}/c{c}/20240131_005_truth.json"))
    t_idx = np.array(truth["pulses"]["index"])
    seam = np.array(truth["pulses"]["seam_distance"])
    E = ref[0]["end_guard_E"]
    at_seam = seam <= E
    def unfound(found):
        found = np.array(sorted(found))
        j = np.clip(np.searchsorted(found, t_idx), 1, len(found) - 1)
        d = np.minimum(np.abs(found[j - 1] - t_idx), np.abs(found[j] - t_idx))
        return d > 3
    lr, lo = unfound(R["pks"].keys()), unfound(O["pks"].keys())
    print(f"  pulses within E={E} samples of a chunk seam: {at_seam.sum()} of {len(t_idx)} "
          f"({100 * at_seam.mean():.2f} %); unfound there: reference {(lr & at_seam).sum()}, ours "
          f"{(lo & at_seam).sum()}; unfound elsewhere: reference {(lr & ~at_seam).sum()}, ours "
          f"{(lo & ~at_seam).sum()}")
PY
