#!/usr/bin/python3
"""Outside-reader checks of the HDF5 conventions.

  h5_conventions.py check FILE   reads a file our layer wrote and checks every type
  h5_conventions.py write FILE   writes a file the way h5py does, for our reader
"""
import sys

import h5py
import numpy as np


def check(path):
    with h5py.File(path, "r") as f:
        a = f.attrs
        assert isinstance(a["text"], str) and a["text"] == "héllo µs", repr(a["text"])
        assert isinstance(a["flag"], np.bool_) and bool(a["flag"]) is True, repr(a["flag"])
        assert isinstance(a["off"], np.bool_) and bool(a["off"]) is False
        assert a["count"].dtype == np.int64 and a["count"] == -7
        assert a["ratio"].dtype == np.float64 and a["ratio"] == 0.1
        assert a["reals"].dtype == np.float64 and list(a["reals"]) == [1.5, -2.0]
        assert a["ints"].dtype == np.int64 and list(a["ints"]) == [1, 2, 3]
        assert a["bools"].dtype == np.bool_ and list(a["bools"]) == [True, False]
        assert list(a["texts"]) == ["a", "bc"], repr(a["texts"])
        assert a["matrix"].shape == (3, 3) and a["matrix"][1, 2] == 6.0
        assert list(a["empty_reals"]) == []
        d = f["samples"]
        assert d.shape == (2, 5) and d.dtype == np.float64
        assert d.compression == "gzip" and d.compression_opts == 4 and d.shuffle
        assert d.chunks is not None
        assert d[1, 4] == 9.0
        g = f["grp"]
        assert list(g.keys()) == ["a", "b"], list(g.keys())
    print("ok")


def write(path):
    with h5py.File(path, "w") as f:
        f.attrs["text"] = "abc"
        f.attrs["flag"] = True
        f.attrs["count"] = 12
        f.attrs["ratio"] = 2.5
        f.attrs["reals"] = np.array([1.0, 2.0])
        f.attrs["bools"] = np.array([False, True])
        f.attrs["texts"] = ["x", "yz"]
        f.attrs["fixed"] = np.bytes_(b"fixed")
        f.attrs["int32"] = np.int32(5)
        f.attrs["empty"] = h5py.Empty("f")
        f.create_dataset("one", data=3.25)
        f.create_dataset("legacy", data=np.arange(4, dtype=np.int16))
        f.create_group("z")
        f.create_group("a")


if __name__ == "__main__":
    {"check": check, "write": write}[sys.argv[1]](sys.argv[2])
