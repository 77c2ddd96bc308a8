#!/usr/bin/python3
"""Golden values for the baseline statistics (outlier fences, centred
histogram, zero-baseline Gaussian fit) of the measurement record.

Run with Debian's /usr/bin/python3; writes data_baseline.json beside itself."""
import json
import os

import numpy as np
from scipy.optimize import curve_fit


def remove_outliers_iqr(values, multiplier=1.5):
    q1, q3 = np.percentile(values, [25, 75])
    iqr = q3 - q1
    keep = (values >= q1 - multiplier * iqr) & (values <= q3 + multiplier * iqr)
    return values[keep]


def centered_histo(yvals, nbins, normalize):
    y = remove_outliers_iqr(np.asarray(yvals, dtype=float))
    counts, edges = np.histogram(y, bins=nbins)
    centers = (edges[:-1] + edges[1:]) / 2
    mean = np.average(centers, weights=counts)
    std = np.sqrt(np.average((centers - mean) ** 2, weights=counts))
    peak = centers[np.argmax(counts)]
    counts, edges = np.histogram(y, bins=nbins, range=(peak - 3 * std, peak + 3 * std),
                                 density=normalize)
    return (edges[:-1] + edges[1:]) / 2, counts


def gauss(x, h, c, w):
    return h * np.exp(-(((x - c) / w) ** 2))


def fit_at_max(x, y):
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    avg = np.average(x, weights=y)
    p0 = [np.max(y), x[np.argmax(y)], np.sqrt(np.average((x - avg) ** 2, weights=y))]
    popt, _ = curve_fit(gauss, x, y, p0=p0, sigma=np.ones(len(x)), ftol=0.0001)
    fx = np.linspace(np.min(x), np.max(x), 10 * len(x))
    return fx, gauss(fx, *popt), popt[1], popt[2]


def main():
    rng = np.random.default_rng(20240105)
    cases = []
    for name, values in [
        ("normal_400", rng.normal(0.02, 0.01, 400)),
        ("diameter_800", rng.normal(60.0, 5.0, 800)),
        ("with_outliers", np.concatenate([rng.normal(1.0, 0.2, 300), [9.0, -7.0, 15.0]])),
        ("skewed_64", rng.gamma(3.0, 2.0, 64)),
    ]:
        nbins = len(values) // 4
        cx, cy = centered_histo(values, nbins, True)
        fx, fy, mean, width = fit_at_max(cx, cy)
        cases.append({
            "name": name,
            "values": values.tolist(),
            "nbins": nbins,
            "kept": remove_outliers_iqr(values).tolist(),
            "centers": cx.tolist(),
            "density": cy.tolist(),
            "counts": centered_histo(values, nbins, False)[1].astype(float).tolist(),
            "fit_x": fx.tolist(),
            "fit_y": fy.tolist(),
            "mean": float(mean),
            "width": float(width),
        })
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data_baseline.json")
    with open(out, "w") as f:
        json.dump({"cases": cases}, f)


if __name__ == "__main__":
    main()
