#!/usr/bin/python3
"""Outside-reader checks of the instrument's own files.

  instrument_files.py json FILE              prints FILE as json.dumps(indent=4, sort_keys=True)
  instrument_files.py check_aux KIND=FILE... checks the HDF5 files the C++ test wrote
  instrument_files.py write_aux FOLDER       writes h5py-made files into FOLDER for our readers
"""
import datetime
import json
import os
import sys

import h5py
import numpy as np


def dump_json(path):
    with open(path, encoding="ascii") as f:
        sys.stdout.write(json.dumps(json.load(f), indent=4, sort_keys=True))


def zstack_value(k, j, i):
    return (7 * k + 3 * j + i) % 251


def check_zstack(f):
    d = f["Laser_data"]
    assert d.dtype == np.uint8, d.dtype
    assert d.ndim == 3 and d.shape == (12, 30, 40), d.shape
    assert d.compression == "lzf", d.compression
    assert d.chunks is not None
    a = d[()]
    k, j, i = np.indices(a.shape)
    assert np.array_equal(a, zstack_value(k, j, i).astype(np.uint8))


def check_image(f):
    d = f["image"]
    assert d.dtype == np.uint16 and d.shape == (4, 6, 3), (d.dtype, d.shape)
    assert d.compression == "gzip" and d.compression_opts == 4 and not d.shuffle
    assert d[3, 5, 2] == 4 * 6 * 3 - 1


def check_template(f):
    d = f["template"]
    assert d.dtype == np.float64 and d.shape == (3, 5), (d.dtype, d.shape)
    assert d.compression == "gzip" and d.compression_opts == 4
    stamp = f.attrs["time_stamp"]
    assert isinstance(stamp, str), repr(stamp)
    datetime.datetime.fromisoformat(stamp)
    assert f.attrs["mold_id"] == "NA", repr(f.attrs["mold_id"])


def check_powerlog(f):
    d = f["Multilaser Power Calibration Log"]
    assert d.shape == (3, 7), d.shape
    assert d.chunks is not None and d.maxshape == (None, 7), (d.chunks, d.maxshape)
    assert h5py.check_string_dtype(d.dtype).encoding == "utf-8"
    assert d[0, 0] == b"Calibration Date" and d[0, 6] == b"B_COMMANDED_VS_METER", d[0]
    assert d[1, 1] == b"SN-1" and d[1, 2] == b"488.0" and d[1, 3] == b"0.9", d[1]
    assert d[2, 1] == "SN-\u00b5".encode(), d[2]


def check_bias(f):
    a = f["dictionary"].attrs
    assert a["gain"] == 12.5 and a["n"] == 3 and a["n"].dtype == np.int64
    assert list(a["bias"]) == [1.0, 2.0] and a["name"] == "LED"


def check_dcraw(f):
    d = f["DC Baseline Raw Data"]
    assert d.compression is None and d.chunks is None
    assert d.dtype == np.float64 and d.shape == (2, 5) and d[1, 4] == 9.5


CHECKS = {"zstack": check_zstack, "image": check_image, "template": check_template,
          "powerlog": check_powerlog, "bias": check_bias, "dcraw": check_dcraw}


def check_aux(*items):
    for item in items:
        kind, path = item.split("=", 1)
        with h5py.File(path, "r") as f:
            CHECKS[kind](f)
    print("ok")


def write_aux(folder):
    # A z-stack as the acquisition side writes it: its brightest voxel at
    # slice 2, row 25, column 3 (near the left border).
    stack = np.zeros((6, 30, 40), dtype=np.uint8)
    stack[2, 25, 3] = 200
    stack[4, 10, 20] = 150
    with h5py.File(os.path.join(folder, "py_zstack.h5"), "w") as f:
        f.create_dataset("Laser_data", data=stack, compression="lzf", chunks=True)
    with h5py.File(os.path.join(folder, "py_image.h5"), "w") as f:
        f.create_dataset("image", data=np.arange(8 * 10 * 3, dtype=np.uint8).reshape(8, 10, 3),
                         compression="gzip")
    with h5py.File(os.path.join(folder, "py_template.h5"), "w") as f:
        f.create_dataset("template", data=np.eye(4), compression="gzip")
        f.attrs["time_stamp"] = datetime.datetime.now().isoformat()
        f.attrs["mold_id"] = "NA"
    titles = ["Calibration Date", "Laser Serial Number", "Laser Wavelength (nm)",
              "M_METER_VS_LASER", "B_METER_VS_LASER", "M_COMMANDED_VS_METER",
              "B_COMMANDED_VS_METER"]
    with h5py.File(os.path.join(folder, "multilaser_power_calibration_log.h5"), "w") as f:
        f.create_dataset("Multilaser Power Calibration Log", data=[titles], maxshape=(None, 7),
                         chunks=True, dtype=h5py.string_dtype("utf-8"))


if __name__ == "__main__":
    {"json": dump_json, "check_aux": check_aux, "write_aux": write_aux}[sys.argv[1]](*sys.argv[2:])
