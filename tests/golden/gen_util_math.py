"""Reference values for vantorel/util/util_math (run with /usr/bin/python3).

Writes util_math.json beside this script. Signals are rebuilt by the tests
from the same recipe (an integer LCG plus a sine), so only parameters and
results are stored.
"""
import json
import math
import os

import numpy as np
from scipy import signal as sps


def lcg_signal(n, fs, f0, amp, seed):
    # Uniform noise in [-0.5, 0.5) from a 32-bit LCG, exact in binary, plus a sine.
    out = np.empty(n)
    s = seed
    for i in range(n):
        s = (1664525 * s + 1013904223) % 4294967296
        out[i] = s / 4294967296.0 - 0.5 + amp * math.sin(2.0 * math.pi * f0 * i / fs)
    return out


def nps_ref(x, fs, minfreq):
    limit = len(x) if minfreq is None else min(len(x), int(2.0 * fs / minfreq))
    nfft = 1 << (limit.bit_length() - 1)
    f, p = sps.welch(x, fs, window="hann", nperseg=nfft, noverlap=0, detrend=False,
                     return_onesided=True, scaling="density")
    return nfft, f[1:], p[1:]


def main():
    cases = []
    for n, fs, f0, amp, seed, minfreq, stride in [
        (5000, 1000.0, 37.0, 0.3, 1, None, 5),
        (20000, 1000.0, 120.0, 1.0, 7, 10.0, 1),
        (12345, 250000.0, 5000.0, 0.01, 3, 100.0, 7),
        (3000, 48000.0, 1000.0, 2.0, 11, 7.3, 1),
        (70000, 100000.0, 1234.0, 0.5, 5, None, 97),
    ]:
        x = lcg_signal(n, fs, f0, amp, seed)
        nfft, f, p = nps_ref(x, fs, minfreq)
        idx = list(range(0, len(f), stride))
        cases.append(dict(n=n, fs=fs, f0=f0, amp=amp, seed=seed, minfreq=minfreq, nfft=nfft,
                          count=len(f), index=idx, freqs=[float(f[i]) for i in idx],
                          psd=[float(p[i]) for i in idx]))

    rng = np.random.default_rng(20240611)
    matrices = []
    for m in [np.eye(3), np.array([[1.0, 0.2, 0.05], [0.1, 1.0, 0.3], [0.0, 0.25, 1.0]]),
              np.array([[1.0, 2.0], [2.0, 4.0]]), np.array([[1.0, 1.0], [1.0, 1.0 + 1e-17]]),
              np.array([[1.0, 1.0], [1.0, 1.0 + 1e-12]]), np.diag([1.0, 1e-15]),
              np.diag([1.0, 1e-17]), rng.standard_normal((4, 4))]:
        matrices.append(dict(m=m.tolist(), invertible=bool(np.linalg.cond(m) < 1 / np.finfo(float).eps)))

    pts = rng.standard_normal((12, 2)) * 1000.0
    z = 0.013 * pts[:, 0] - 0.002 * pts[:, 1] + 512.0 + rng.standard_normal(12)
    points = np.column_stack([pts, z])
    design = np.column_stack([pts, np.ones(len(pts))])
    abc = np.linalg.lstsq(design, z, rcond=None)[0]

    vals = (rng.standard_normal(400) * 30.0 + 100.0).round(1)
    cum_grid, cum_frac = [], []
    x1, x2 = 60.0, 150.0
    grid = np.linspace(x1, x2, 100)
    kept = np.sort(vals[(vals >= x1) & (vals <= x2)])
    frac = np.searchsorted(kept, grid, side="right") / len(kept)

    out = dict(nps=cases, matrices=matrices, plane=dict(points=points.tolist(), abc=abc.tolist()),
               cumulant=dict(values=vals.tolist(), x1=x1, x2=x2, grid=grid.tolist(),
                             fraction=frac.tolist(),
                             at_x=[[float(t), float(np.sum(vals <= t) / len(vals))]
                                   for t in [-1.0, 60.0, 100.0, 100.05, 250.0]]))
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "util_math.json"), "w") as fh:
        json.dump(out, fh)


if __name__ == "__main__":
    main()
