#!/usr/bin/python3
"""Outside-reader checks of the measurement files, and files written the way
h5py-based tools and older versions of the suite write them.

  measurement_files.py check_stats FILE       checks a statistics file we wrote
  measurement_files.py check_comb FILE        checks a combined file we wrote
  measurement_files.py write_raw FILE         a raw file (2-D int16 samples)
  measurement_files.py write_legacy_raw FILE  a raw file with 1-D samples + samples_fluor
  measurement_files.py write_stats FILE       a statistics file of the full layout
  measurement_files.py write_old_stats FILE   a statistics file of older layouts
  measurement_files.py write_bad_stats FILE   a table lacking pk_width1
  measurement_files.py write_comb FILE        a combined file (components 004, 003)
"""
import sys

import h5py
import numpy as np

ENDINGS = [
    ("arbdia", 0, "<f8"), ("chis", 8, "<f8"), ("diffchis", 16, "<f8"),
    ("fit_form", 24, "S15"), ("fiterr", 39, "<f8"), ("index", 47, "<i4"),
    ("params", 51, ("<f8", (6,))), ("position", 99, "<f8"), ("size", 107, "<f8"),
    ("int", 115, "<f8"), ("sn", 123, "<f8"), ("sym", 131, "<f8"), ("width", 139, "<f8"),
    ("width1", 147, "<f8"), ("width2", 155, "<f8"), ("linearizing_s", 163, "<f8"),
]
PREFIXES = ["pk_", "fl1_", "fl2_", "fl3_"]


def field_name(c, ending):
    return ending if (c == 0 and ending == "linearizing_s") else PREFIXES[c] + ending


def full_dtype():
    names, formats, offsets = [], [], []
    for c in range(4):
        for ending, off, fmt in ENDINGS:
            names.append(field_name(c, ending))
            formats.append(fmt)
            offsets.append(c * 171 + off)
    return np.dtype({"names": names, "formats": formats, "offsets": offsets, "itemsize": 684})


def gz(group, name, data):
    return group.create_dataset(name, data=data, compression="gzip", compression_opts=4,
                                shuffle=True, chunks=True if len(data) else None)


# ---- checks of our files -------------------------------------------------------

def check_table(ds, rows):
    dt = full_dtype()
    assert ds.dtype.itemsize == 684, ds.dtype.itemsize
    assert list(ds.dtype.names) == list(dt.names), ds.dtype.names
    for name in dt.names:
        want_fmt, want_off = dt.fields[name][:2]
        got_fmt, got_off = ds.dtype.fields[name][:2]
        assert got_off == want_off, (name, got_off, want_off)
        assert got_fmt == want_fmt, (name, got_fmt, want_fmt)
    assert ds.shape == (rows,), ds.shape
    assert ds.compression == "gzip" and ds.compression_opts == 4 and ds.shuffle, ds.name
    assert ds.chunks is not None


def check_level(g, statsfname):
    a = g.attrs
    assert isinstance(a["datatype"], str) and a["datatype"] == "stats"
    assert a["statsfname"] == statsfname, a["statsfname"]
    assert isinstance(a["user_marked_good_data"], np.bool_)
    assert a["hardware_version"].dtype == np.int64
    assert a["csA"].dtype == np.float64
    assert a["fluor_config"].dtype == np.bool_ and a["fluor_config"].shape == (3,)
    assert a["fl_s_matrix"].dtype == np.float64 and a["fl_s_matrix"].shape == (3, 3)
    for k in ("histAx", "absPath", "modified", "pks", "filteredPeaks", "peak_filters"):
        assert k not in a, k
    pf = g["peak_filters"]
    assert all(isinstance(pf[n], h5py.Dataset) for n in pf), list(pf)


def check_stats(path):
    with h5py.File(path, "r") as f:
        check_level(f, path.split("/")[-1])
        a = f.attrs
        assert a["measuredPs"].dtype == np.int64 and list(a["measuredPs"]) == [0] * 7
        assert list(a["apd_gains"]) == [50.0, 50.0, 50.0] and a["apd_gains"].dtype == np.float64
        assert list(a["names"]) == ["a", "bé"], list(a["names"])
        assert "cartridge_size_range" not in a
        assert a["autostatsgen_complete"] == -1 and a["autostatsgen_complete"].dtype == np.int64
        pks = f["pks"]
        check_table(pks, 2)
        check_table(f["negpks"], 1)
        check_table(f["baseline_peaks"], 0)
        r0, r1 = pks[0], pks[1]
        assert r0["pk_fit_form"] == b"gaussian_abcdef", r0["pk_fit_form"]  # cut to 15
        assert r0["pk_index"] == 1234 and r0["pk_arbdia"] == 80.0 and r0["linearizing_s"] == 0.5
        assert list(r0["pk_params"][:2]) == [1.0, 2.0] and np.isnan(r0["pk_params"][2:]).all()
        assert np.isnan(r0["pk_chis"])
        assert r0["fl1_index"] == 1234 and r0["fl1_size"] == 0.25 and r0["fl1_fit_form"] == b"flg"
        assert r1["fl1_index"] == 0 and r1["fl1_size"] == 0.0 and r1["fl1_fit_form"] == b""
        assert r1["fl1_width1"] == 0.0 and list(r1["fl1_params"]) == [0.0] * 6
        pf = f["peak_filters"]
        lin = [pf[n] for n in pf if pf[n].attrs["type"] == "Linear"]
        assert len(lin) == 1
        v = lin[0][()]
        assert v.dtype == np.float64 and v.shape == (2, 2), v
        assert list(v[:, 0]) == [10.0, 100000.0] and np.isnan(v[:, 1]).all()
        assert lin[0].attrs["name"] == "lin" and lin[0].attrs["par_1"] == "pk_arbdia"
        assert isinstance(lin[0].attrs["par_2"], str)
    print("ok")


def check_comb(path):
    with h5py.File(path, "r") as f:
        a = f.attrs
        assert a["datatype"] == "comb" and a["statsfname"] == path.split("/")[-1]
        assert list(a["statsfnames"]) == ["20240105_004_ss00.h5", "20240105_003_ss00.h5"]
        for k in ("pks", "negpks", "baseline_peaks"):
            assert k not in f, k
        assert isinstance(f["peak_filters"], h5py.Group)
        dd = f["datads"]
        assert sorted(dd.keys()) == ["20240105_003_ss00.h5", "20240105_004_ss00.h5"]
        for name in dd:
            check_level(dd[name], name)
            check_table(dd[name]["pks"], 1)
    print("ok")


# ---- files for our readers -----------------------------------------------------

def raw_attrs(f):
    f.attrs["datatype"] = "raw"
    f.attrs["date"] = "20240105"
    f.attrs["cartridgeLotID"] = "M100"
    f.attrs["hardware_version"] = 4
    f.attrs["samprate"] = 1000.0
    f.attrs["n_samp"] = 500
    f.attrs["timestamp_raw"] = "2024-01-05T14:03:27.512000"


def write_raw(path):
    with h5py.File(path, "w") as f:
        s = np.arange(1000, dtype=np.int16).reshape(2, 500)
        gz(f, "samples", s)
        raw_attrs(f)
        f.attrs["user_marked_good_data"] = True
        f.attrs["autostatsgen_complete"] = -1
        f.attrs["calPs"] = [1.0, 2.0]
        f.attrs["fl_s_matrix"] = np.eye(3)
        f.create_dataset("one_value", data=3.25)
        f.create_dataset("extra_ints", data=np.arange(3))
        f.attrs["weird"] = np.zeros((2, 2, 2))
    print("ok")


def write_legacy_raw(path):
    with h5py.File(path, "w") as f:
        f.create_dataset("samples", data=np.linspace(0.0, 1.0, 400))
        f.create_dataset("samples_fluor", data=np.full(400, 7.0, dtype=np.float32))
        raw_attrs(f)
        del f.attrs["timestamp_raw"]
        f.attrs["autostatsgen_complete"] = True
        f.attrs["calPs"] = 1.5
    print("ok")


def stats_attrs(a, statsfname):
    a["datatype"] = "stats"
    a["statsfname"] = statsfname
    a["filename"] = "20240105_003.h5"
    a["date"] = "20240105"
    a["timestamp_raw"] = "2024-01-05T14:03:27.512000"
    a["hardware_version"] = 4
    a["moldID"] = "M100"
    a["cartridge_box_date"] = 231201
    a["n_samp"] = 60000000
    a["samprate"] = 1000000.0
    a["csA"] = 2e-06
    a["diameterScalingFactor"] = 1.0
    a["cartridge_size_range"] = [40.0, 400.0]
    a["user_marked_good_data"] = True
    a["tt_method"] = 0
    a["csMeanTT"] = 30.0
    a["acqtime"] = 60.0


def filters_group(g, legacy=False):
    pf = g.create_group("peak_filters")
    d = pf.create_dataset("140234", data=np.array([[10.0, np.nan], [100000.0, np.nan],
                                                   [10.0, np.nan]]))
    d.attrs.update({"name": "lin", "par_1": "pk_arbdia", "par_2": "pk_arbdia", "type": "Linear"})
    if legacy:
        d = pf.create_dataset("9", data=np.array([[0.1, 50.0], [1.0, 50.0], [1.0, 90.0]]))
        d.attrs.update({"name": "poly", "par_1": "fl1_size", "par_2": "pk_arbdia",
                        "type": "Polygon", "log_p1": False, "log_p2": True})


def full_rows(n, index0=1000):
    t = np.zeros(n, dtype=full_dtype())
    for i in range(n):
        for c in range(4):
            p = PREFIXES[c]
            t[i][p + "fit_form"] = b"gaussian" if c == 0 else b"flform"
            t[i][p + "index"] = index0 + i
            t[i][p + "width"] = 30.0 + i
            t[i][p + "width1"] = 10.0
            t[i][p + "width2"] = 20.0 + i
            t[i][p + "sym"] = 99.0  # never read: the readers compute it
            t[i][p + "size"] = 1.5 + c
            t[i][p + "int"] = 2.5 + c
            t[i][p + "arbdia"] = 60.0 + c
            t[i][p + "params"] = [1, 2, 3, np.nan, np.nan, np.nan]
            t[i][field_name(c, "linearizing_s")] = 0.0
    return t


def write_stats(path):
    with h5py.File(path, "w") as f:
        stats_attrs(f.attrs, path.split("/")[-1])
        gz(f, "pks", full_rows(2))
        gz(f, "negpks", full_rows(1, 7))
        gz(f, "baseline_peaks", np.zeros(0, dtype=full_dtype()))
        filters_group(f)
    print("ok")


def write_old_stats(path):
    # Electrical fields only, without pk_int and linearizing_s, in another order
    # and unpacked; a second table with FL1 fields up to fl1_diffchis.
    old = [("pk_width2", "<f8"), ("pk_width1", "<f8"), ("pk_width", "<f8"),
           ("pk_sym", "<f8"), ("pk_size", "<f8"), ("pk_sn", "<f8"), ("pk_position", "<f8"),
           ("pk_params", "<f8", (6,)), ("pk_index", "<i4"), ("pk_fiterr", "<f8"),
           ("pk_fit_form", "S15"), ("pk_diffchis", "<f8"), ("pk_chis", "<f8"),
           ("pk_arbdia", "<f8")]
    t = np.zeros(2, dtype=np.dtype(old, align=True))
    t["pk_index"] = [5, 6]
    t["pk_size"] = [0.5, 0.75]
    t["pk_width1"] = [2.0, 0.0]
    t["pk_width2"] = [3.0, 1.0]
    t["pk_arbdia"] = [70.0, 71.0]
    t["pk_fit_form"] = [b"gaussian", b"lorentz"]
    fl1 = [("fl1_fit_form", "S15"), ("fl1_position", "<f8"), ("fl1_index", "<i4"),
           ("fl1_width", "<f8"), ("fl1_width1", "<f8"), ("fl1_width2", "<f8"),
           ("fl1_size", "<f8"), ("fl1_int", "<f8"), ("fl1_arbdia", "<f8"), ("fl1_sn", "<f8"),
           ("fl1_fiterr", "<f8"), ("fl1_chis", "<f8"), ("fl1_diffchis", "<f8")]
    u = np.zeros(1, dtype=np.dtype(old + fl1))
    u["pk_index"] = 9
    u["fl1_index"] = 9
    u["fl1_size"] = 0.125
    u["fl1_diffchis"] = 4.5
    u["fl1_width1"] = 2.0
    u["fl1_width2"] = 6.0
    with h5py.File(path, "w") as f:
        stats_attrs(f.attrs, path.split("/")[-1])
        f.create_dataset("pks", data=t)
        f.create_dataset("negpks", data=u)
        filters_group(f, legacy=True)  # no baseline_peaks: loads empty with a warning
    print("ok")


def write_bad_stats(path):
    dt = full_dtype()
    names = [n for n in dt.names if n != "pk_width1"]
    bad = np.dtype({"names": names, "formats": [dt.fields[n][0] for n in names],
                    "offsets": [dt.fields[n][1] for n in names], "itemsize": 684})
    with h5py.File(path, "w") as f:
        stats_attrs(f.attrs, path.split("/")[-1])
        gz(f, "pks", np.zeros(1, dtype=bad))
        filters_group(f)
    print("ok")


def write_comb(path):
    with h5py.File(path, "w") as f:
        a = f.attrs
        a["datatype"] = "comb"
        a["statsfname"] = path.split("/")[-1]
        a["filename"] = "Multiple"
        a["date"] = "20240105"
        a["hardware_version"] = 4
        a["statsfnames"] = ["20240105_004_ss00.h5", "20240105_003_ss00.h5"]
        a["acqtime"] = 120.0
        f.create_group("peak_filters")
        dd = f.create_group("datads")
        for n, name in enumerate(["20240105_004_ss00.h5", "20240105_003_ss00.h5"]):
            g = dd.create_group(name)
            stats_attrs(g.attrs, name)
            g.attrs["acqtime"] = 60.0
            gz(g, "pks", full_rows(1 + n, 100 * (n + 1)))
            gz(g, "negpks", np.zeros(0, dtype=full_dtype()))
            gz(g, "baseline_peaks", np.zeros(0, dtype=full_dtype()))
            filters_group(g)
    print("ok")


if __name__ == "__main__":
    commands = {
        "check_stats": check_stats, "check_comb": check_comb, "write_raw": write_raw,
        "write_legacy_raw": write_legacy_raw, "write_stats": write_stats,
        "write_old_stats": write_old_stats, "write_bad_stats": write_bad_stats,
        "write_comb": write_comb,
    }
    commands[sys.argv[1]](sys.argv[2])
