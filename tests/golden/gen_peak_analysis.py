#!/usr/bin/python3
"""Goldens of the chunk search and pulse fit from NumPy/SciPy: a synthetic
conditioned trace (electrical and FL1) of one chunk, its positive, negative and
baseline events with scipy.optimize.curve_fit (method "lm", ftol 1e-4, sigma the
channel noise, relative sigmas). Writes peak_analysis.json beside this file."""
import json
import math
import os
import warnings

import numpy as np
from scipy.optimize import OptimizeWarning, curve_fit


def lorenzfunc2(x, b, m, c, A, L, R):
    d = c - x
    left = b + m * d + A / (1 + np.abs(d) ** 1.5 / L)
    right = b + m * d + A / (1 + (x - c) ** 2 / R)
    return np.where(x < c, left, right)


def fit(w, sigma, idx, u):
    M = len(w)
    x = np.arange(M, dtype=float)
    xs = math.ceil((M - 1) / 2)
    try:
        with warnings.catch_warnings(), np.errstate(all="ignore"):
            warnings.simplefilter("ignore", OptimizeWarning)
            p, cov = curve_fit(lorenzfunc2, x, w, p0=[0.0, 0.0, float(xs), 1.0, 1.0, 1.0],
                               sigma=np.full(M, sigma), absolute_sigma=False, ftol=1e-4)
    except (RuntimeError, ValueError, FloatingPointError, np.linalg.LinAlgError):
        return None
    if not (np.all(np.isfinite(p)) and np.all(np.isfinite(cov))):
        return None
    perr = np.sqrt(np.abs(np.diag(cov)))
    b, m, c, A, L, R = p
    if A <= 0 or perr[3] == 0 or L <= 0 or R <= 0:
        return None
    with np.errstate(all="ignore"):
        g = lorenzfunc2(x, *p)
    chi0 = np.sum(((w - np.mean(w)) / sigma) ** 2)
    r = w - g
    chi = np.sum(((r - np.mean(r)) / sigma) ** 2)
    w1 = (L * u ** 1.5) ** 0.667
    w2 = (R * u ** 2.0) ** 0.5
    if w1 + w2 < 5.0:
        return None
    return {"index": int(idx), "size": float(A), "width": float(w1 + w2), "sn": float(A / perr[3]),
            "position": float((c - xs) * u), "int": float(np.sum(w - (g[0] - m * x)) * u),
            "diffchis": float(chi0 - chi)}


def single(t, x, hs, hf, sigma, u, move, maxw):
    seg = t[x - hs:x + hs]
    if move:
        x = x - hs + int(np.argmax(seg))
    elif t[x] < np.max(seg):
        return None
    if x - hf < 0 or x + hf > len(t):
        return None
    r = fit(t[x - hf:x + hf], sigma, x, u)
    if r is None or r["width"] > maxw:
        return None
    return r


def multi(tr, x, hs, hf, sig, move, need_all):
    e = single(tr[0], x, hs[0], hf[0], sig[0], U, move, 500.0)
    if e is None:
        return None
    ev = {"pk": e, "fl1": None}
    if tr[1] is not None:
        f = single(tr[1], x, hs[1], hf[1], sig[1], U, True, 2500.0)
        if f is None and need_all:
            return None
        ev["fl1"] = f
    return ev


def candidates(t, thr, S, E):
    I = np.nonzero(t > thr)[0]
    order = I[np.argsort(-t[I], kind="stable")]
    blocked = np.zeros(len(t), dtype=bool)
    acc = []
    for i in order:
        if not blocked[i]:
            acc.append(int(i))
            blocked[max(i - S, 0):i + S + 1] = True
    return [i for i in acc if E < i < len(t) - E]


FS = 200000.0
U = 1e6 / FS
rng = np.random.default_rng(11)
N = 12000
x = np.arange(N, dtype=float)
sig_e, sig_f = 2.5e-5, 1e-3
e = rng.normal(0, sig_e, N)
f = rng.normal(0, sig_f, N)
hw = 20.0 / U
fhw = 60.0 / U
centres = [1000.3, 2500.8, 4100.1, 6000.6, 7600.4, 9000.9, 10500.2]
amps = [2e-4, 8e-4, 1.2e-4, 5e-4, 3e-4, 9e-4, 1.5e-4]
for c, a in zip(centres, amps):
    e += lorenzfunc2(x, 0, 0, c, a, hw ** 1.5, hw ** 2)
    f += lorenzfunc2(x, 0, 0, c + 2.0, 20 * a / 1e-3 * 1e-3, fhw ** 1.5, fhw ** 2)
for c in (3300.5, 8300.2):                       # negative pulses
    e -= lorenzfunc2(x, 0, 0, c, 4e-4, hw ** 1.5, hw ** 2)

fws = [400.0, 1200.0]
pts = [max(int(fw / U), 14) for fw in fws]
hf = [p // 2 for p in pts]
hs = [hf[0], max(int(hf[1] / 10), hf[0])]
S = max(pts[0], int(pts[1] / 10))
E = max(pts)
thr = 3 * sig_e
tr = (e, f)
pos = [ev for ev in (multi(tr, i, hs, hf, (sig_e, sig_f), False, False) for i in candidates(e, thr, S, E)) if ev]
neg = [ev for ev in (multi((-e, None), i, hs, hf, (sig_e, sig_f), False, False) for i in candidates(-e, thr, S, E)) if ev]
nb = 100
base, found = [], 0
for p in np.linspace(0, N, 10 * nb).astype(int):
    if not (E < p < N - E):
        continue
    ev = multi(tr, int(p), hs, hf, (sig_e, sig_f), True, True)
    if ev:
        base.append(ev)
        found += 1
        if found >= nb:
            break

out = {"samprate": FS, "threshold": thr, "sigmas": [sig_e, sig_f], "fit_widths": fws,
       "separation": S, "end_guard": E, "electrical": e.tolist(), "fl1": f.tolist(),
       "pos": pos, "neg": neg, "base": base}
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "peak_analysis.json"), "w") as fh:
    json.dump(out, fh)
print(len(pos), len(neg), len(base))
