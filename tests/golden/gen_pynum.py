"""Reference values for vantorel/util/pynum (run with /usr/bin/python3).

Writes pynum.json beside this script: NumPy's histograms, quantiles, medians,
sums, standard deviations, linspace and gradient on fixed inputs, and Python's
round, // and %. Non-finite numbers are written as the strings "nan", "inf"
and "-inf".
"""
import json
import math
import os
import warnings

import numpy as np
from scipy import stats

warnings.simplefilter("ignore")


def enc(v):
    v = float(v)
    if math.isnan(v):
        return "nan"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    return v


def encl(a):
    return [enc(v) for v in np.asarray(a, dtype=float).ravel()]


def lcg(n, seed, scale, offset):
    # (s / 2**32 - 0.5) * scale + offset from a 32-bit LCG: the tests rebuild
    # the same doubles with the same IEEE operations.
    out = np.empty(n)
    s = seed
    for i in range(n):
        s = (1664525 * s + 1013904223) % 4294967296
        out[i] = (s / 4294967296.0 - 0.5) * scale + offset
    return out


def main():
    normal = lcg(3001, 1, 5.0, 1.0)
    big = lcg(40000, 2, 1e3, 0.001)  # more than one 8192-value reduction buffer
    tenths = np.arange(0.0, 10.0, 0.1)  # values near computed bin edges
    ints = np.floor(lcg(500, 3, 20.0, 10.0))

    arrays = dict(normal=normal, big=big, tenths=tenths, ints=ints,
                  small=np.array([3.0, -1.0, 2.0, 2.0, 7.5]), single=np.array([4.25]),
                  pair=np.array([1.0, 1e16]))

    hist_bins = []
    for name, a, bins in [("normal", normal, 50), ("tenths", tenths, 7), ("tenths", tenths, 10),
                          ("ints", ints, 19), ("small", arrays["small"], 4),
                          ("single", arrays["single"], 3), ("empty", np.array([]), 4)]:
        c, e = np.histogram(a, bins=bins)
        hist_bins.append(dict(data=name, bins=bins, counts=encl(c), edges=encl(e)))

    hist_edges = []
    for name, a, edges in [("normal", normal, np.linspace(-5, 5, 41)),
                           ("tenths", tenths, [0.0, 0.3, 0.3, 0.7, 2.5, 9.9]),
                           ("ints", ints, [0.0, 5.0, 10.0, 19.0]),
                           ("small", arrays["small"], [7.5]),
                           ("small", arrays["small"], [-1.0, 7.5])]:
        c, e = np.histogram(a, bins=np.asarray(edges, dtype=float))
        hist_edges.append(dict(data=name, edges=encl(e), counts=encl(c)))

    qs = [0.0, 0.1, 0.25, 0.3333, 0.5, 0.75, 0.9, 0.999, 1.0]
    ps = [0.0, 1.0, 2.5, 10.0, 33.3, 50.0, 75.0, 97.5, 99.0, 100.0]
    reductions = {}
    for name, a in arrays.items():
        reductions[name] = dict(
            sum=enc(np.sum(a)), mean=enc(np.mean(a)), std=enc(np.std(a)), median=enc(np.median(a)),
            quantile=encl(np.quantile(a, qs)), percentile=encl(np.percentile(a, ps)),
            mode=enc(stats.mode(a, keepdims=False).mode))

    linspaces = []
    for start, stop, num in [(0.0, 1.0, 11), (-3.3, 7.7, 1000), (1e-9, 2e-9, 7), (5.0, 5.0, 4),
                             (2.0, -1.0, 5), (0.0, 1.0, 1), (0.0, 5e-324 * 3, 4)]:
        linspaces.append(dict(start=start, stop=stop, num=num,
                              values=encl(np.linspace(start, stop, num))))

    gradients = []
    for name, dx in [("normal", 1.0), ("small", 0.5), ("pair", 3.0), ("tenths", 0.1)]:
        gradients.append(dict(data=name, dx=dx, values=encl(np.gradient(arrays[name], dx))))

    rounds = []
    for x in [0.5, 1.5, 2.5, -0.5, -2.5, 2.675, 0.125, 0.375, 1.0000000000000002, 1234.5,
              -1234.5, 1e300, 5e-324, 0.1 + 0.2, 2.5e-7, 123456789.987654321, 1250.0, 1350.0,
              1250.0000001, -1249.9999, 4.5e15 + 0.5, 9.5, 99999.5]:
        for nd in [None, 0, 1, 2, 3, 5, 10, -1, -2, -3, -400, 400]:
            r = round(x) if nd is None else round(x, nd)
            rounds.append(dict(x=x, ndigits=nd, value=enc(r), neg=math.copysign(1.0, r) < 0))

    divs = []
    for a, b in [(7, 2), (-7, 2), (7, -2), (-7, -2), (0, 3), (0, -3), (6, 3), (-6, 3), (1, 1000),
                 (-1, 1000)]:
        divs.append(dict(a=a, b=b, floordiv=a // b, mod=a % b, kind="int"))
    for a, b in [(7.5, 2.0), (-7.5, 2.0), (7.5, -2.0), (-7.5, -2.0), (0.0, 3.0), (-0.0, 3.0),
                 (0.0, -3.0), (1e-300, 1e300), (-1e-300, 1e300), (5.0, 0.1), (-5.0, 0.1),
                 (1.0, float("inf")), (-1.0, float("inf")), (0.3, 0.1)]:
        fd, m = a // b, a % b
        divs.append(dict(a=enc(a), b=enc(b), floordiv=enc(fd), mod=enc(m), kind="float",
                         floordiv_neg=math.copysign(1.0, fd) < 0, mod_neg=math.copysign(1.0, m) < 0))

    stored = {k: encl(v) for k, v in arrays.items() if k not in ("normal", "big")}
    out = dict(arrays=stored, hist_bins=hist_bins,
               hist_edges=hist_edges, qs=qs, ps=ps, reductions=reductions, linspace=linspaces,
               gradient=gradients, round=rounds, div=divs)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "pynum.json"), "w") as fh:
        json.dump(out, fh)


if __name__ == "__main__":
    main()
