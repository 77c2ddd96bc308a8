"""Reference texts for vantorel/util/pyformat (run with /usr/bin/python3).

Writes pyformat.json beside this script: printf-style "%" formatting,
format specs of floats and repr of floats. Arguments are tagged by type:
{"i": int}, {"f": float}, {"s": text}, {"b": bool}; non-finite floats are the
strings "nan", "-nan", "inf", "-inf".
"""
import json
import math
import os

NAN, INF = float("nan"), float("inf")


def enc_float(v):
    if math.isnan(v):
        return "-nan" if math.copysign(1.0, v) < 0 else "nan"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    return v


def tag(v):
    if isinstance(v, bool):
        return {"b": v}
    if isinstance(v, int):
        return {"i": v}
    if isinstance(v, float):
        return {"f": enc_float(v)}
    return {"s": v}


FLOATS = [0.0, -0.0, 0.5, 1.0, 2.5, 2.675, 0.125, 1234.5, -1234.5678, 1e16, 9999999999999998.0,
          123456.0, 1e-5, 0.0001, 0.000123456, 1.5e-7, 6.02214076e23, 5e-324, 1.7976931348623157e308,
          0.1, 1 / 3, 100.0, 999.95, 0.99995, 12.0, INF, -INF, NAN, -NAN, 3.14159e-11]

PERCENT_FORMATS = ["%0.3f", "%4d", "%02d", "%03d", "%04d", "%.8i", "%s", "%d", "%i", "%f", "%F",
                   "%e", "%E", "%g", "%G", "%0.1E", "%0.1f", "%0.2f", "%.0f", "%10.4f", "%-10.2f|",
                   "%+.3e", "% .2f", "%010.3f", "%#.0f", "%#.0e", "%#g", "%#.3g", "%.3g", "%-8.3d|",
                   "%08.3d", "%+05d", "% 5d", "%.12g", "%.0e", "%.20f", "%5.1f%%", "%-12s|", "%.3s",
                   "%x", "%X", "%#x", "%#08x"]

FORMAT_SPECS = ["0.1E", "#.3g", ".2f", ".3g", "0.1f", "0.2f", "0.3f", "0.0f", "0.1%", "e", "E", "f",
                "F", "g", "G", "%", ".0e", ".0%", "#.0%", "#.0f", "#g", ".12g", ".17g", "", ".3",
                "#.3", ".1", "10.3f", "<10.2f", ">12.3e", "^11.2f", "=+10.2f", "*^12.1E", "010.2f",
                "+08.1e", " .3f", "-.2f", "08", "012", ".5G", "#.5G", "+", "x<+9.1f", "015.3g",
                ".0g", "#.0g", "20", ".25f"]

INTS = [0, 5, -5, 42, -42, 255, 12345678, -987654321, 2 ** 63 - 1, -2 ** 63]


def main():
    percent = []
    for f in PERCENT_FORMATS:
        conv = f.rstrip("|%")[-1] if not f.endswith("%%") else "f"
        if conv in "xX":
            values = INTS + [True]
        elif conv == "s":
            values = ["", "abc", "hello world", "Ünïcødé"] + INTS[:4] + FLOATS + [True, False]
        elif conv in "di":
            values = INTS + [3.7, -3.7, 1e20, -0.5, True]
        else:
            values = FLOATS + INTS[:5] + [True]
        for v in values:
            percent.append(dict(fmt=f, args=[tag(v)], text=f % v))
    # Several arguments, literal text and %% together.
    multi = [("%4d%02d%02d_%03d.h5", (2024, 3, 7, 12)), ("%s_ss%02d.h5", ("20240307_012", 3)),
             ("%04d%02d%02d", (2024, 12, 1)), ("%s: %d of %d (%0.1f%%)", ("run", 3, 40, 7.5)),
             ("no conversions", ()), ("100%%", ()), ("%s=%s", ("a", 1.5))]
    for f, args in multi:
        percent.append(dict(fmt=f, args=[tag(a) for a in args], text=f % args))

    errors = [dict(fmt="%d", args=[]), dict(fmt="%d %d", args=[tag(1)]),
              dict(fmt="x", args=[tag(1)]), dict(fmt="%d", args=[tag("a")]),
              dict(fmt="%f", args=[tag("a")]), dict(fmt="%x", args=[tag(1.5)]),
              dict(fmt="%d", args=[tag(NAN)]), dict(fmt="%d", args=[tag(INF)]),
              dict(fmt="%q", args=[tag(1)]), dict(fmt="abc %", args=[tag(1)])]
    for e in errors:
        try:
            f = e["fmt"]
            args = tuple(next(iter(a.values())) for a in e["args"])
            args = tuple(float(a) if a in ("nan", "inf") else a for a in args)
            f % args
            raise SystemExit("expected an error for %r" % f)
        except (TypeError, ValueError, OverflowError):
            pass

    fmt_cases = []
    for spec in FORMAT_SPECS:
        for v in FLOATS:
            fmt_cases.append(dict(spec=spec, x=enc_float(v), text=format(v, spec)))

    reprs = [dict(x=enc_float(v), text=repr(v)) for v in FLOATS + [
        1e15, 1e17, 123456789012345678.0, 0.001, 0.00012, 1.1, 2 / 3, 1e-4, 9.999e-5, 1e22,
        1e-310, 4.35, 1e100, -2.5e-8, 5e15 + 0.5]]

    out = dict(percent=percent, percent_errors=errors, format=fmt_cases, repr=reprs)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyformat.json"), "w",
              encoding="utf-8") as fh:
        json.dump(out, fh, ensure_ascii=False)


if __name__ == "__main__":
    main()
