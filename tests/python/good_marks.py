#!/usr/bin/python3
"""The mark "good" of measurement files and of an acquisition's database row,
as outside tools read them.

  good_marks.py [--db DB ACQUISITION_ID] FILE...

Prints the row's user_marked_good_data (sqlite3: 1 or 0) first when asked,
then one line per file: the root attribute "user_marked_good_data" through
h5py ("True", "False"; another stored type is printed with its type name),
or "None" when the file lacks it.
"""
import sqlite3
import sys

import h5py
import numpy as np


def main(argv):
    if len(argv) >= 3 and argv[0] == "--db":
        con = sqlite3.connect(argv[1])
        row = con.execute("SELECT user_marked_good_data FROM acquisitions WHERE id = ?",
                          (int(argv[2]),)).fetchone()
        con.close()
        print(row[0])
        argv = argv[3:]
    for name in argv:
        with h5py.File(name, "r") as f:
            value = f.attrs.get("user_marked_good_data")
            if value is None:
                print("None")
            elif isinstance(value, (bool, np.bool_)):
                print(str(bool(value)))
            else:  # not stored as h5py's boolean
                print("%s:%r" % (type(value).__name__, value))


if __name__ == "__main__":
    main(sys.argv[1:])
