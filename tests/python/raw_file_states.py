#!/usr/bin/python3
"""The processing state of each raw file of a folder, read with h5py.

  raw_file_states.py FOLDER

Prints one JSON object: file name -> [user_marked_good_data, autostatsgen_complete],
each "True", "False", an integer as text ("-1"), "missing", or "unreadable" for
the whole entry. A flag that is not stored as h5py's boolean (numpy.bool_) is
shown with its type, so a test sees a wrong type as a wrong value.
"""
import json
import os
import sys

import h5py
import numpy as np


def show(attrs, key):
    if key not in attrs:
        return "missing"
    v = attrs[key]
    if isinstance(v, (bool, np.bool_)):
        return str(bool(v))
    if isinstance(v, (int, np.integer)):
        return str(int(v))
    return f"{type(v).__name__}:{v!r}"


def main(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not name.endswith(".h5") or not os.path.isfile(path):
            continue
        try:
            with h5py.File(path, "r") as f:
                out[name] = [show(f.attrs, "user_marked_good_data"), show(f.attrs, "autostatsgen_complete")]
        except OSError:
            out[name] = "unreadable"
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1])
