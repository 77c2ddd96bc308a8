#!/usr/bin/python3
"""Golden values of the laser-spot Gaussian fit and the z-stack beam measurement.

Three noisy beam images (slices 0, 20 and 40 of a 41-slice stack, the others
left empty) with the beam drifting from slice to slice; for each the initial
moments and the least-squares fit, and the beam measurement over the stack.
Writes util_image_processing.json beside this script.
"""
import json
import os

import numpy as np
from scipy import optimize

NX, NY, NZ = 24, 20, 41
MICRONS_PER_PIXEL = 0.154


def gaussian(offset, height, cx, cy, wx, wy):
    return lambda i, j: offset + height * np.exp(-(((cx - i) / wx) ** 2 + ((cy - j) / wy) ** 2) / 2)


def moments(data):
    total = data.sum()
    X, Y = np.indices(data.shape)
    r0 = (X * data).sum() / total
    c0 = (Y * data).sum() / total
    col = data[:, int(c0)]
    w_r = np.sqrt(np.abs(((np.arange(col.size) - r0) ** 2 * col).sum()) / col.sum())
    row = data[int(r0), :]
    w_c = np.sqrt(np.abs(((np.arange(row.size) - c0) ** 2 * row).sum()) / row.sum())
    return [data.min(), data.max(), r0, c0, w_r, w_c]


def fitgaussian(data):
    p0 = moments(data)
    err = lambda p: np.ravel(gaussian(*p)(*np.indices(data.shape)) - data)
    p, ier = optimize.leastsq(err, p0)
    return list(p) if ier in (1, 2, 3, 4) else None


def main():
    rng = np.random.default_rng(20240105)
    planes, fits, moms = {}, {}, {}
    stack = np.zeros((NX, NY, NZ))
    for k in (0, 20, 40):
        cx, cy = 11.3 + 0.05 * k, 8.7 - 0.04 * k
        i, j = np.indices((NX, NY))
        img = gaussian(12.0, 180.0, cx, cy, 2.5, 3.1)(i, j) + rng.normal(0, 3, (NX, NY))
        img = np.clip(np.round(img), 0, 255).astype(np.uint8)
        stack[:, :, k] = img
        planes[str(k)] = [int(v) for v in img.ravel()]
        moms[str(k)] = [float(v) for v in moments(img.astype(float))]
        fits[str(k)] = [float(v) for v in fitgaussian(img.astype(float))]

    xs, ys, zs = [], [], []
    for k in range(0, NZ, 20):
        p = fitgaussian(stack[:, :, k])
        if p is not None:
            xs.append(p[2] * MICRONS_PER_PIXEL)
            ys.append(p[3] * MICRONS_PER_PIXEL)
            zs.append(k * 0.1)
    mid = fitgaussian(stack[:, :, NZ // 2])
    measure = {
        "x": [float(v) for v in np.array(xs) - np.median(xs)],
        "y": [float(v) for v in np.array(ys) - np.median(ys)],
        "z": [float(v) for v in np.array(zs) - np.median(zs)],
        "beam_pixel": [int(np.round(mid[2])), int(np.round(mid[3]))],
    }
    out = {"shape": [NX, NY, NZ], "planes": planes, "moments": moms, "fits": fits,
           "measure": measure}
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "util_image_processing.json")
    with open(path, "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()
