#!/usr/bin/python3
"""Goldens of trace conditioning from NumPy/SciPy: normalisation, zero-phase
Butterworth low- and high-pass, FFT notch, histogram noise, and the noise of a
trace that is almost all zeros. Writes sig_processing.json beside this file."""
import json
import os

import numpy as np
import scipy.signal as sps


def lowpass(x, fs, fc):
    b, a = sps.butter(3, fc / (fs / 2), "low")
    return sps.filtfilt(b, a, x)


def notch(x, f0, w, fs):
    n = len(x)
    X = np.fft.rfft(x)
    X[int(n / fs * (f0 - w / 2)):int(n / fs * (f0 + w / 2))] = 0
    return np.fft.irfft(X, n=n)


def noise(y):
    med = np.median(y)
    nz = y[y != 0]
    counts, edges = np.histogram(nz, 10000)
    c = np.cumsum(counts) / len(y)
    hit = np.nonzero(c >= 0.025)[0]
    sigma = abs(edges[hit[0] + 1]) / 2 if hit.size else abs(edges[1])  # magnitude in both cases
    return float(med), float(sigma)


rng = np.random.default_rng(7)
fs = 200000.0
n = 4001                                    # odd length: the notch keeps it
t = np.arange(n) / fs
raw = 1.5 + 2e-4 * rng.normal(size=n) + 3e-4 * np.sin(2 * np.pi * 32300 * t) + 1e-3 * np.sin(2 * np.pi * 3 * t)
for c in (800.3, 2100.7, 3300.2):           # a few negative-going raw pulses (positive after inversion)
    x = np.arange(n)
    raw -= 5e-3 / (1 + ((x - c) / 4.0) ** 2)
v_high, v_low, gain = 0.5, -0.5, 10.0

norm = -raw / (v_high - v_low) / gain
hp = norm - lowpass(norm, fs, 100)
lp = lowpass(hp, fs, 49999)
nt = notch(lp, 32300, 500, fs)
med, sig = noise(nt)
polished = nt - med

fl_raw = 0.05 + 1e-3 * rng.normal(size=n)
fl_norm = fl_raw / 2.0
fl_hp = fl_norm - lowpass(fl_norm, fs, 100)
fl_lp = lowpass(fl_hp, fs, 49999)
fl_med, fl_sig = noise(fl_lp)

sparse = np.zeros(2000)
sparse[[10, 500, 1500]] = [-3e-4, 2e-4, 5e-4]  # 0.15 % non-zero: the lowest bin's edge, negative
sp_med, sp_sig = noise(sparse)

out = {
    "samprate": fs, "v_high": v_high, "v_low": v_low, "gain": gain, "opampgain_fluor": 2.0,
    "raw": raw.tolist(),
    "lowpass_500": lowpass(raw, fs, 500).tolist(),
    "polished": polished.tolist(),
    "noise": [0.0, sig], "median_before": med,
    "fl_raw": fl_raw.tolist(),
    "fl_polished": (fl_lp - fl_med).tolist(),
    "fl_noise": [0.0, fl_sig],
    "sparse": sparse.tolist(), "sparse_noise": [sp_med, sp_sig],
    "sparse_raw_edge": float(np.histogram(sparse[sparse != 0], 10000)[1][1]),
}
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sig_processing.json"), "w") as f:
    json.dump(out, f)
