"""Reference values for the pulse forms and the diameter linearizer.

Run with Debian's Python: /usr/bin/python3 tests/golden/gen_peak_functional_forms.py
Writes tests/golden/peak_functional_forms.json next to this script.
"""
import json
import os

import numpy as np
from scipy import signal


def lorenzfunc2(x, b, m, c, A, L, R):
    y = np.empty_like(x)
    lo = x < c
    hi = ~lo
    y[lo] = b + m * (c - x[lo]) + A / (1 + (c - x[lo]) ** 1.5 / L)
    y[hi] = b + m * (c - x[hi]) + A / (1 + (x[hi] - c) ** 2 / R)
    return y


def lorenzfunc(x, b, m, c, A, L, R):
    w = (np.pi / 2 - np.arctan(x - c)) / np.pi
    return b + m * (x - c) + 1 / (np.abs(x - c) ** 1.8 / (R + L * w) + 1 / A)


def lowpass(d, samprate, cutoff):
    b, a = signal.butter(3, cutoff / (samprate / 2))
    return signal.filtfilt(b, a, d)


def filtered_exp(x, samprate, base, height, center, rwidth, lwidth):
    y = np.where(x > center, base + height * np.exp((center - x) / rwidth),
                 base + height * np.exp((x - center) / lwidth))
    return lowpass(y, samprate, 40000)


def gaussian(x, base, height, mean, sigma):
    return base + height * np.exp(-((x - mean) / sigma) ** 2)


def linearizer(v, s):
    c = (2 / 3) ** 0.333
    p = s * v ** 3
    S = (0.0644742 * p ** 0.333 - 0.665695 * p ** 0.667 + 0.363483 * p
         - 0.0677352 * p ** 1.333 + 0.000902824 * p ** 2)
    return v * c * (1 / c + S)


# A fit window of 75 points in us around a centre, as the drawing callers use.
x = np.linspace(-60.0, 90.0, 75)
lor2 = [(0.01, 1e-4, 12.5, 0.8, 9.0, 40.0), (-0.2, -3e-3, -5.0, 2.5, 0.5, 1.5)]
lor = [(0.01, 1e-4, 12.5, 0.8, 9.0, 40.0), (0.0, 2e-3, 30.0, -1.5, 3.0, 0.7)]
fexp = [(200000.0, 0.01, 0.9, 10.0, 6.0, 3.0), (500000.0, -0.1, 2.0, -20.0, 15.0, 40.0)]
gau = [(0.5, 3.0, 120.0, 25.0), (0.0, 1e3, -4.0, 0.3)]

out = {
    "x": x.tolist(),
    "lorenzfunc2": [{"p": list(p), "y": lorenzfunc2(x, *p).tolist()} for p in lor2],
    "lorenzfunc": [{"p": list(p), "y": lorenzfunc(x, *p).tolist()} for p in lor],
    "filtered_exp": [{"p": list(p), "y": filtered_exp(x, *p).tolist()} for p in fexp],
    "gaussian": [{"p": list(p), "y": gaussian(x, *p).tolist()} for p in gau],
    "linearizer": [{"v": v, "s": s, "y": linearizer(v, s)}
                   for s in (0.25, 1.0, 3.7) for v in (0.0, 0.5, 1.0, 1.5, 2.0, 3.3)],
}
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       "peak_functional_forms.json"), "w") as f:
    json.dump(out, f)
