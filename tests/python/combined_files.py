#!/usr/bin/python3
"""Outside-reader checks of a combined file and its database rows.

  combined_files.py h5 FILE SPEC   the combined file as h5py reads it
  combined_files.py db FILE SPEC   the main database as sqlite3 reads it

SPEC (JSON) for h5: {"components": [names], "filters": [{"name", "par_1",
"par_2", "type"}], "sampleDescription": text}; for db: {"combined_file_name":
path, "daily_combined_number": n}.
"""
import json
import os
import re
import sqlite3
import sys

import h5py


def text(v):
    return v.decode() if isinstance(v, bytes) else str(v)


def check_h5(path, spec):
    with h5py.File(path, "r") as f:
        assert text(f.attrs["datatype"]) == "comb", f.attrs["datatype"]
        assert text(f.attrs["statsfname"]) == os.path.basename(path), f.attrs["statsfname"]
        comps = sorted(f["datads"].keys())
        assert comps == sorted(spec["components"]), comps
        for name in comps:
            g = f["datads"][name]
            assert isinstance(g, h5py.Group), name
            assert text(g.attrs["datatype"]) == "stats", name
            assert text(g.attrs["statsfname"]) == name, name
            assert "pks" in g, name
        names = [text(n) for n in f.attrs["statsfnames"]]
        assert names == spec["components"], names
        stored = []
        for ds in f["peak_filters"].values():
            stored.append({k: text(ds.attrs[k]) for k in ("name", "par_1", "par_2", "type")})
            assert ds.dtype == "float64" and ds.ndim == 2 and ds.shape[1] == 2, ds
        key = lambda d: d["name"]
        assert sorted(stored, key=key) == sorted(spec["filters"], key=key), stored
        date = text(f.attrs["comb_gen_date"])
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}", date), date
        assert text(f.attrs["sampleDescription"]) == spec["sampleDescription"]
    print("ok")


def check_db(path, spec):
    con = sqlite3.connect(path)
    rows = con.execute(
        "SELECT id, combined_file_name, daily_combined_number FROM combined_files").fetchall()
    assert len(rows) == 1, rows
    row_id, name, number = rows[0]
    assert name == spec["combined_file_name"], name
    assert number == spec["daily_combined_number"], number
    bins = con.execute("SELECT COUNT(*) FROM csds WHERE combined_file_id = ?",
                       (row_id,)).fetchone()[0]
    assert bins > 0, bins
    print("ok", bins)


def main():
    command, path, spec_path = sys.argv[1:4]
    with open(spec_path) as s:
        spec = json.load(s)
    {"h5": check_h5, "db": check_db}[command](path, spec)


if __name__ == "__main__":
    main()
