"""Writes the damaged-file corpus: measurement files that are cut short, of
the wrong types, empty, linked elsewhere or inconsistent, and settings and
configuration files nested too deep. Every reader of ours must answer each
with an error naming the file (or, where the file is legal, with the right
result), never with a crash.

    make_damaged_files.py BASE_RAW.h5 OUT_DIR

BASE_RAW.h5 is a good raw acquisition (the synthetic one); every raw file of
the corpus is a changed copy of it. OUT_DIR receives the files and
"manifest.json": one entry per file with
    file    the file's name in OUT_DIR
    kind    "raw", "stats", "comb", "settings" or "hw_config"
    item    text every error about the file must name besides the file
            (null: the file's name is enough)
    record  "fails" or "loads": what the record loader must do
    traces  "fails", "library" (the fast reader gives what the library's
            reader gives) or "-" (not a raw file)
    bench   "fails" or "ok": what statistics generation must end with
"""
import json
import os
import shutil
import sys

import h5py
import numpy as np

BIG = 100000  # nesting levels of the deep files


def main(base, out):
    os.makedirs(out, exist_ok=True)
    entries = []

    def entry(name, kind, item, record, traces, bench):
        entries.append({"file": name, "kind": kind, "item": item, "record": record,
                        "traces": traces, "bench": bench})

    number = [100]

    def raw_copy(edit=None):
        number[0] += 1
        name = "20240131_%03d.h5" % number[0]
        path = os.path.join(out, name)
        shutil.copyfile(base, path)
        with h5py.File(path, "r+") as f:
            f.attrs["filename"] = name
            if edit:
                edit(f)
        return name, path

    def replace_samples(data):
        def edit(f):
            del f["samples"]
            if data is None:
                return
            f.create_dataset("samples", data=data)
        return edit

    # ---- raw files ----------------------------------------------------------
    name, path = raw_copy()
    os.truncate(path, os.path.getsize(path) // 2)
    entry(name, "raw", None, "fails", "fails", "fails")

    name, path = raw_copy()
    with h5py.File(path, "r") as f:
        info = f["samples"].id.get_chunk_info(0)
    with open(path, "r+b") as fh:  # the first chunk's bytes overwritten
        fh.seek(info.byte_offset)
        fh.write(bytes(range(256)) * (info.size // 256 + 1))
    entry(name, "raw", "samples", "loads", "fails", "fails")

    number[0] += 1
    name = "20240131_%03d.h5" % number[0]
    with open(os.path.join(out, name), "w") as fh:
        fh.write("not an HDF5 file\n")
    entry(name, "raw", None, "fails", "fails", "fails")

    number[0] += 1
    name = "20240131_%03d.h5" % number[0]
    open(os.path.join(out, name), "w").close()
    entry(name, "raw", None, "fails", "fails", "fails")

    name, _ = raw_copy(replace_samples(np.array([b"text", b"not samples"])))
    entry(name, "raw", "samples", "loads", "fails", "fails")
    name, _ = raw_copy(replace_samples(np.zeros((0, 1000))))
    entry(name, "raw", "samples", "loads", "fails", "fails")
    name, _ = raw_copy(replace_samples(np.zeros((2, 0))))
    entry(name, "raw", "samples", "loads", "fails", "fails")
    name, _ = raw_copy(replace_samples(h5py.Empty("f8")))
    entry(name, "raw", "samples", "loads", "fails", "fails")
    name, _ = raw_copy(replace_samples(np.zeros((2, 3, 4))))
    entry(name, "raw", "samples", "loads", "fails", "fails")
    name, _ = raw_copy(replace_samples(None))
    entry(name, "raw", "samples", "loads", "fails", "fails")

    # Legal but empty: a member without a data space.
    name, _ = raw_copy(lambda f: f.create_dataset("one_value", data=h5py.Empty("f8")))
    entry(name, "raw", None, "loads", "library", "ok")

    # Values of the wrong type or beyond any sense.
    name, _ = raw_copy(lambda f: f.attrs.__setitem__("samprate", "fast"))
    entry(name, "raw", "samprate", "loads", "library", "fails")
    name, _ = raw_copy(lambda f: f.attrs.__setitem__("samprate", 0.0))
    entry(name, "raw", "samprate", "loads", "library", "fails")
    name, _ = raw_copy(lambda f: f.attrs.__setitem__("samprate", np.nan))
    entry(name, "raw", "samprate", "loads", "library", "fails")
    name, _ = raw_copy(lambda f: f.attrs.__setitem__("hardware_version", 1e300))
    entry(name, "raw", "hardware_version", "fails", "library", "fails")
    name, _ = raw_copy(lambda f: f.attrs.__setitem__("cartridge_box_date", -1e300))
    entry(name, "raw", "cartridge_box_date", "fails", "library", "fails")

    # The type stored inside disagrees with the name.
    name, _ = raw_copy(lambda f: f.attrs.__setitem__("datatype", "stats"))
    entry(name, "raw", "datatype", "fails", "library", "fails")

    # A stored file name that is a path: no statistics file can be named.
    name, _ = raw_copy(lambda f: f.attrs.__setitem__("filename", "../a/b.h5"))
    entry(name, "raw", "../a/b.h5", "loads", "library", "fails")

    # "samples" in another file, reached through an external link.
    number[0] += 1
    target = "elsewhere_%03d.h5" % number[0]
    shutil.copyfile(base, os.path.join(out, target))
    with h5py.File(os.path.join(out, target), "r+") as f:
        f["samples"][0, :] = f["samples"][0, :][::-1]  # not the base's traces

    def link(f):
        del f["samples"]
        f["samples"] = h5py.ExternalLink(target, "/samples")
    name, _ = raw_copy(link)
    entry(name, "raw", None, "loads", "library", "ok")

    # ---- statistics and combined files -----------------------------------
    stats_number = [0]

    def stats_file(edit=None, comb=False):
        stats_number[0] += 1
        name = ("20240131_cc%02d.h5" % stats_number[0]) if comb else (
            "20240131_%03d_ss00.h5" % stats_number[0])
        path = os.path.join(out, name)
        with h5py.File(path, "w") as f:
            f.attrs["datatype"] = "comb" if comb else "stats"
            f.attrs["statsfname"] = name
            f.attrs["filename"] = "20240131_005.h5"
            f.create_group("peak_filters")
            if comb:
                g = f.create_group("datads").create_group("20240131_005_ss00.h5")
                g.attrs["datatype"] = "stats"
                g.attrs["statsfname"] = "20240131_005_ss00.h5"
                g.create_group("peak_filters")
            if edit:
                edit(f)
        return name, path

    name, path = stats_file(lambda f: f.create_dataset("pks", data=np.zeros((50, 171))))
    os.truncate(path, os.path.getsize(path) // 2)
    entry(name, "stats", None, "fails", "-", "-")
    name, _ = stats_file(lambda f: f.create_dataset("pks", data=np.arange(10.0)))
    entry(name, "stats", "pks", "fails", "-", "-")
    name, _ = stats_file(lambda f: f.create_dataset("pks", data=h5py.Empty("f8")))
    entry(name, "stats", "pks", "fails", "-", "-")
    name, _ = stats_file(lambda f: f.create_dataset("pks", data=np.array([b"a", b"b"])))
    entry(name, "stats", "pks", "fails", "-", "-")
    name, _ = stats_file(lambda f: f.attrs.__setitem__("statsfname", 7))
    entry(name, "stats", "statsfname", "fails", "-", "-")
    name, _ = stats_file(lambda f: f.attrs.__setitem__("datatype", "raw"))
    entry(name, "stats", "datatype", "fails", "-", "-")

    def bad_filter(data):
        def edit(f):
            d = f["peak_filters"].create_dataset("1", data=data)
            d.attrs["name"] = "bad"
            d.attrs["par_1"] = "pk_width"
            d.attrs["par_2"] = "pk_arbdia"
            d.attrs["type"] = "Linear"
        return edit
    name, _ = stats_file(bad_filter(np.zeros((2, 2, 2))))
    entry(name, "stats", "peak_filters", "fails", "-", "-")
    name, _ = stats_file(bad_filter(np.array([b"x"])))
    entry(name, "stats", "peak_filters", "fails", "-", "-")

    name, _ = stats_file(lambda f: f.attrs.__setitem__("datatype", "stats"), comb=True)
    entry(name, "comb", "datatype", "fails", "-", "-")
    name, _ = stats_file(lambda f: f["datads/20240131_005_ss00.h5"].attrs.__delitem__(
        "statsfname"), comb=True)
    entry(name, "comb", "statsfname", "fails", "-", "-")

    # ---- settings record and hardware configuration -------------------------
    deep = "[" * BIG + "]" * BIG
    with open(os.path.join(out, "DVLog.pkl"), "w") as fh:
        fh.write('{"currentPath": ' + deep + "}")
    entry("DVLog.pkl", "settings", None, "loads", "-", "-")
    with open(os.path.join(out, "KVX_007_config.json"), "w") as fh:
        fh.write('{"HARDWARE_VERSION": 3, "DEEP": ' + deep + "}")
    entry("KVX_007_config.json", "hw_config", None, "fails", "-", "-")

    with open(os.path.join(out, "manifest.json"), "w") as fh:
        json.dump(entries, fh, indent=1)
    print(len(entries))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
