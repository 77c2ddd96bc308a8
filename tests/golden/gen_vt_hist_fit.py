"""Reference values for the Gaussian range fit and the D10/D50/D90 of a CSD.

Run with Debian's Python: /usr/bin/python3 tests/golden/gen_vt_hist_fit.py
Writes tests/golden/vt_hist_fit.json next to this script.
"""
import json
import os

import numpy as np
from scipy.optimize import curve_fit


def pct_edges(bin_pct=2, max_bin=15000.0, first=10.0):
    p = bin_pct / 100
    e = [0.0, first]
    while e[-1] < max_bin:
        e.append(e[-1] * (1 + p / 2) / (1 - p / 2))
    return np.array(e)


def csd_of(vals, vol, edges):
    n, _ = np.histogram(vals, bins=edges)
    return n / vol / np.diff(edges)


def vol_factor(edges):
    e0, e1 = edges[:-1], edges[1:]
    return (4 / 3) * np.pi * (e1 ** 4 - e0 ** 4) / (e1 - e0) / 32


def gauss(x, a, m, w):
    return a * np.exp(-(((x - m) / w) ** 2))


def fit_case(vals, vol, edges, x1, x2, vnorm):
    lo, hi = min(x1, x2), max(x1, x2)
    centers = edges[:-1] + np.diff(edges) / 2
    y = csd_of(vals, vol, edges)
    if vnorm:
        y = y * vol_factor(edges)
    below = np.where(centers < lo)[0]
    i1 = int(below[-1]) if len(below) else 0
    above = np.where(centers > hi)[0]
    i2 = int(above[0]) if len(above) else len(centers) - 1
    xd, yd = centers[i1:i2], y[i1:i2]
    p0 = [float(np.max(yd)), float(np.mean(xd)), (centers[i2] - centers[i1]) / 4]
    p, _ = curve_fit(gauss, xd, yd, p0=p0, ftol=1e-4)
    return {"x1": x1, "x2": x2, "vnorm": vnorm, "binInd1": i1, "binInd2": i2,
            "p0": p0, "fitpars": [float(v) for v in p], "pcv": float(p[2] / p[1] * 100)}


def d_case_values(vals, x1, x2):
    lo, hi = min(x1, x2), max(x1, x2)
    v = vals[(vals >= lo) & (vals <= hi)]
    d10, d50, d90 = (float(np.quantile(v, q)) for q in (0.1, 0.5, 0.9))
    dim = 2 ** (1 / 3) * d50
    agg = 1 - float(np.sum(v <= dim)) / len(v)
    return {"x1": x1, "x2": x2, "d10": d10, "d50": d50, "d90": d90, "d_dimer": dim, "agg_pct": agg}


def d_case_diff(csd, edges, x1, x2):
    centers = edges[:-1] + np.diff(edges) / 2
    grid = np.linspace(x1, x2, 1001)
    ic = np.interp(grid, centers, csd, left=0, right=0)
    cum = np.concatenate([[0.0], np.cumsum(ic)[:-1]])
    cum = cum / np.max(cum)
    d = [float(grid[np.argmin(np.abs(cum - q))]) for q in (0.1, 0.5, 0.9)]
    k = int(np.argmin(np.abs(grid - 2 ** (1 / 3) * d[1])))
    return {"x1": x1, "x2": x2, "d10": d[0], "d50": d[1], "d90": d[2],
            "d_dimer": float(grid[k]), "agg_pct": float(1 - cum[k])}


def main():
    rng = np.random.default_rng(20240105)
    vals = np.round(rng.normal(150.0, 20.0, 3000), 6)
    bkd = np.round(rng.uniform(60.0, 400.0, 600), 6)
    vol = 2.5e-4
    edges = pct_edges()
    fits = [fit_case(vals, vol, edges, 100.0, 210.0, False),
            fit_case(vals, vol, edges, 230.0, 90.0, False),
            fit_case(vals, vol, edges, 100.0, 210.0, True)]
    dvals = [d_case_values(vals, 100.0, 210.0), d_case_values(vals, 60.0, 400.0)]
    diff = csd_of(vals, vol, edges) - csd_of(bkd, vol, edges)
    ddiff = [d_case_diff(diff, edges, 100.0, 210.0)]
    out = {"values": vals.tolist(), "background": bkd.tolist(), "volume": vol,
           "edges": edges.tolist(), "fits": fits, "d_values": dvals, "d_difference": ddiff}
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "vt_hist_fit.json"), "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()
