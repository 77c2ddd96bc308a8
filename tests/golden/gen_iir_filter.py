"""Reference values for the Butterworth design and the zero-phase filtering.

Run with Debian's Python: /usr/bin/python3 tests/golden/gen_iir_filter.py
Writes tests/golden/iir_filter.json next to this script.
"""
import json
import os

import numpy as np
from scipy import linalg, signal

rng = np.random.default_rng(20240105)

designs = []
for btype in ("lowpass", "highpass"):
    for order in (1, 2, 3, 4, 5, 8):
        for wn in (0.001, 0.05, 0.3, 0.49999, 0.8, 0.99):
            b, a = signal.butter(order, wn, btype)
            designs.append({"order": order, "Wn": wn, "btype": btype,
                            "b": b.tolist(), "a": a.tolist(),
                            "zi": signal.lfilter_zi(b, a).tolist(),
                            # condition number of the steady-state system: bounds how
                            # closely two correct solvers can agree on zi
                            "zi_cond": float(np.linalg.cond(
                                np.eye(len(a) - 1) - linalg.companion(a).T))})

# A noisy trace with pulses and a drift, as the conditioning sees it.
n = 2000
t = np.arange(n)
trace = (1e-4 * rng.standard_normal(n) + 2e-5 * np.sin(t / 300.0)
         + 3e-3 * np.exp(-((t - 700) / 6.0) ** 2) + 1e-3 * np.exp(-((t - 1600) / 3.0) ** 2))

cases = []
for order, wn, btype, length in ((3, 49999 / 100000.0, "lowpass", n),
                                 (3, 100 / 100000.0, "lowpass", n),
                                 (3, 500 / 100000.0, "lowpass", n),
                                 (3, 40000 / 100000.0, "lowpass", 75),
                                 (3, 0.2, "lowpass", 13),
                                 (2, 0.1, "highpass", 500),
                                 (5, 0.25, "lowpass", 1000)):
    b, a = signal.butter(order, wn, btype)
    x = trace[:length]
    cases.append({"order": order, "Wn": wn, "btype": btype, "x": x.tolist(),
                  "filtfilt": signal.filtfilt(b, a, x).tolist()})

# lfilter with a given initial state and a non-normalised denominator.
b = [0.5, 0.25, -0.125]
a = [2.0, -0.5, 0.25]
x = trace[:200]
zi = [0.1, -0.2]
y, zf = signal.lfilter(b, a, x, zi=zi)
general = {"b": b, "a": a, "x": x.tolist(), "zi": zi, "y": y.tolist(), "zf": zf.tolist(),
           "lfilter_zi": signal.lfilter_zi(b, a).tolist()}

out = {"designs": designs, "cases": cases, "general": general}
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "iir_filter.json"), "w") as f:
    json.dump(out, f)
