#!/usr/bin/python3
"""Outside-reader check of a statistics file made from a synthetic acquisition.

  stats_generation.py STATS_FILE RAW_FILE POSITIONS_FILE

POSITIONS_FILE holds the true pulse centres (samples), one per line. Checks the
metadata types, that the raw file is marked done, and that the events found are
the pulses written. Prints "ok" and the number of events matched.
"""
import sys

import h5py
import numpy as np


def main(stats_path, raw_path, positions_path):
    truth = np.loadtxt(positions_path, ndmin=1)
    with h5py.File(raw_path, "r") as f:
        done = f.attrs["autostatsgen_complete"]
        assert isinstance(done, (bool, np.bool_)) and bool(done), repr(done)
    with h5py.File(stats_path, "r") as f:
        a = f.attrs
        assert a["datatype"] == "stats", a["datatype"]
        assert bool(a["autostatsgen_complete"]) is True
        assert a["npeaks"].dtype == np.int64
        assert a["csN"].dtype == np.int64 and a["stats_gen_date"][10] == "T"
        assert a["mesf_refine"].dtype == np.float64 and list(a["mesf_refine"]) == [1.0] * 3
        assert a["cartridge_class"] == "VC-400"
        assert a["moldID"] == "042F"
        assert a["win_user_name_stats"] == "tester"
        pks = f["pks"]
        assert len(pks) == int(a["npeaks"]), (len(pks), a["npeaks"])
        idx = np.sort(pks["pk_index"])
        want = np.rint(truth).astype(np.int64)
        hits = sum(1 for i in want if np.min(np.abs(idx - i)) <= 3) if len(idx) else 0
        assert hits >= 0.95 * len(want), (hits, len(want))
        assert "negpks" in f and "baseline_peaks" in f
    print("ok", hits)


if __name__ == "__main__":
    main(*sys.argv[1:4])
