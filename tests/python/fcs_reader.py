#!/usr/bin/python3
"""A strict reader of FCS 3.1 list-mode files, as flow-cytometry software
expects them: one data set, float32 DATA, no supplemental TEXT or ANALYSIS.

  fcs_reader.py check FILE            checks FILE; prints one JSON object
                                      {"keywords": {...}, "events": N,
                                       "parameters": P, "data": [[...], ...]}
                                      (non-finite values as "nan", "inf", "-inf")
  fcs_reader.py check FILE --no-data  the same without reading DATA

Every problem found is listed on standard error after "FCS check failed:" and
the exit status is 1. As a module: read_fcs(path) -> (keywords, data).
"""
import json
import math
import re
import sys

import numpy as np

HEADER_LENGTH = 58
OFFSET_LIMIT = 99_999_999
REQUIRED = ["$BEGINANALYSIS", "$BEGINDATA", "$BEGINSTEXT", "$BYTEORD", "$DATATYPE",
            "$ENDANALYSIS", "$ENDDATA", "$ENDSTEXT", "$MODE", "$NEXTDATA", "$PAR", "$TOT"]
INTEGER_KEYWORDS = ["$BEGINANALYSIS", "$BEGINDATA", "$BEGINSTEXT", "$ENDANALYSIS",
                    "$ENDDATA", "$ENDSTEXT", "$NEXTDATA", "$PAR", "$TOT"]
PER_PARAMETER_REQUIRED = ["B", "E", "N", "R"]
FLOAT = r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?"
INTEGER = re.compile(r"\d+")
FIELD = re.compile(r" {0,7}\d{1,8}")


class FcsError(Exception):
    def __init__(self, problems):
        super().__init__("\n".join(problems))
        self.problems = problems


def finite_float(text):
    if not re.fullmatch(FLOAT, text):
        return None
    v = float(text)
    return v if math.isfinite(v) else None


def parse_header(raw, problems):
    if len(raw) < HEADER_LENGTH:
        problems.append(f"HEADER: file of {len(raw)} bytes is shorter than the HEADER")
        return None
    head = raw[:HEADER_LENGTH]
    if head[0:6] != b"FCS3.1":
        problems.append(f"HEADER: version {head[0:6]!r} is not FCS3.1")
    if head[6:10] != b"    ":
        problems.append(f"HEADER: bytes 6-9 {head[6:10]!r} are not four blanks")
    fields = []
    labels = ["TEXT start", "TEXT end", "DATA start", "DATA end", "ANALYSIS start",
              "ANALYSIS end"]
    for i, label in enumerate(labels):
        f = head[10 + 8 * i:18 + 8 * i]
        try:
            s = f.decode("ascii")
        except UnicodeDecodeError:
            s = None
        if s is None or not FIELD.fullmatch(s):
            problems.append(f"HEADER: {label} field {f!r} is not a right-aligned number")
            fields.append(None)
        else:
            fields.append(int(s))
    return fields


def parse_text(segment, problems):
    """The keyword -> value map of a TEXT segment (keywords upper-cased)."""
    try:
        text = segment.decode("utf-8")
    except UnicodeDecodeError as e:
        problems.append(f"TEXT: not UTF-8 ({e})")
        return None
    if not text:
        problems.append("TEXT: empty")
        return None
    delim = text[0]
    if not text.endswith(delim) or len(text) < 2:
        problems.append(f"TEXT: does not end with its delimiter {delim!r}")
        body = text[1:]
    else:
        body = text[1:-1]
    tokens = body.split(delim)
    for i, t in enumerate(tokens):
        if t == "":
            what = "keyword" if i % 2 == 0 else "value"
            after = tokens[i - 1] if i > 0 else "(start)"
            problems.append(f"TEXT: empty {what} after {after!r} (a doubled delimiter)")
    if len(tokens) % 2 != 0:
        problems.append(f"TEXT: odd token count {len(tokens)} (a stray delimiter in a "
                        "keyword or value)")
    keywords = {}
    for k, v in zip(tokens[0::2], tokens[1::2]):
        key = k.upper()
        if key in keywords:
            problems.append(f"TEXT: duplicate keyword {k}")
        keywords[key] = v
    return keywords


def check_keywords(kw, problems):
    for k in REQUIRED:
        if k not in kw:
            problems.append(f"TEXT: missing required keyword {k}")
    for k in INTEGER_KEYWORDS:
        if k in kw and not INTEGER.fullmatch(kw[k]):
            problems.append(f"TEXT: {k} {kw[k]!r} is not a plain integer")
    if kw.get("$BYTEORD", "1,2,3,4") != "1,2,3,4":
        problems.append(f"TEXT: $BYTEORD {kw['$BYTEORD']!r} is not 1,2,3,4")
    if kw.get("$DATATYPE", "F") != "F":
        problems.append(f"TEXT: $DATATYPE {kw['$DATATYPE']!r} is not F")
    if kw.get("$MODE", "L") != "L":
        problems.append(f"TEXT: $MODE {kw['$MODE']!r} is not L")
    for k in ["$BEGINSTEXT", "$ENDSTEXT", "$BEGINANALYSIS", "$ENDANALYSIS", "$NEXTDATA"]:
        if kw.get(k, "0") != "0":
            problems.append(f"TEXT: {k} {kw[k]!r} is not 0")
    par = int(kw["$PAR"]) if INTEGER.fullmatch(kw.get("$PAR", "")) else 0
    if "$PAR" in kw and par < 1:
        problems.append("TEXT: $PAR is 0")
    for n in range(1, par + 1):
        p = f"$P{n}"
        for suffix in PER_PARAMETER_REQUIRED:
            if p + suffix not in kw:
                problems.append(f"TEXT: missing {p}{suffix}")
        if p + "B" in kw and kw[p + "B"] != "32":
            problems.append(f"TEXT: {p}B {kw[p + 'B']!r} is not 32")
        if p + "E" in kw and kw[p + "E"] != "0,0":
            problems.append(f"TEXT: {p}E {kw[p + 'E']!r} is not 0,0")
        if p + "N" in kw and "," in kw[p + "N"]:
            problems.append(f"TEXT: {p}N {kw[p + 'N']!r} holds a comma")
        if p + "R" in kw:
            r = finite_float(kw[p + "R"])
            if r is None or r <= 0:
                problems.append(f"TEXT: {p}R {kw[p + 'R']!r} is not a positive number")
        if p + "D" in kw:
            m = re.fullmatch(rf"(Linear|Logarithmic),({FLOAT}),({FLOAT})", kw[p + "D"])
            ok = m is not None
            if ok:
                f1, f2 = finite_float(m.group(2)), finite_float(m.group(3))
                ok = f1 is not None and f2 is not None
                if ok and m.group(1) == "Logarithmic":
                    ok = f1 > 0 and f2 > 0
            if not ok:
                problems.append(f"TEXT: {p}D {kw[p + 'D']!r} is not Linear,f1,f2 or "
                                "Logarithmic,f1,f2 with positive f1, f2")
        if p + "CALIBRATION" in kw:
            m = re.fullmatch(rf"({FLOAT}),(.+)", kw[p + "CALIBRATION"])
            f = finite_float(m.group(1)) if m else None
            if f is None or f <= 0:
                problems.append(f"TEXT: {p}CALIBRATION {kw[p + 'CALIBRATION']!r} is not "
                                "f,unit with a positive f")
        if p + "G" in kw:
            g = finite_float(kw[p + "G"])
            if g is None or g <= 0:
                problems.append(f"TEXT: {p}G {kw[p + 'G']!r} is not a positive number")
    return par


def read_fcs(path, read_data=True):
    """(keywords, data); data is events x parameters float32 (None without read_data)."""
    problems = []
    with open(path, "rb") as f:
        head = f.read(HEADER_LENGTH)
        f.seek(0, 2)
        size = f.tell()
        fields = parse_header(head, problems)
        if fields is None or fields[0] is None or fields[1] is None:
            raise FcsError(problems)
        t0, t1, d0, d1, a0, a1 = fields
        if t0 < HEADER_LENGTH or t1 < t0 or t1 >= size:
            problems.append(f"HEADER: TEXT {t0}-{t1} does not lie in the file of {size} bytes")
            raise FcsError(problems)
        if t1 > OFFSET_LIMIT:
            problems.append("HEADER: TEXT ends beyond byte 99,999,999")
        f.seek(t0)
        kw = parse_text(f.read(t1 - t0 + 1), problems)
    if kw is None:
        raise FcsError(problems)
    par = check_keywords(kw, problems)
    if (a0, a1) != (0, 0):
        problems.append(f"HEADER: ANALYSIS offsets {a0}, {a1} are not 0")

    def integer(k):
        v = kw.get(k, "")
        return int(v) if INTEGER.fullmatch(v) else None

    tot = integer("$TOT")
    begin, end = integer("$BEGINDATA"), integer("$ENDDATA")
    if None in (tot, begin, end) or par < 1:
        raise FcsError(problems)
    if tot == 0:
        if (begin, end) != (0, 0):
            problems.append(f"TEXT: no events but DATA offsets {begin}, {end}")
        if (d0, d1) != (0, 0):
            problems.append(f"HEADER: no events but DATA offsets {d0}, {d1}")
        if size != t1 + 1:
            problems.append(f"file of {size} bytes goes on after the TEXT without DATA")
    else:
        if begin <= t1:
            problems.append(f"TEXT: $BEGINDATA {begin} lies inside the HEADER or TEXT")
        if end != size - 1:
            problems.append(f"TEXT: $ENDDATA {end} is not the file's last byte {size - 1}")
        if end - begin + 1 != par * tot * 4:
            problems.append(f"TEXT: $PAR x $TOT x 4 = {par * tot * 4} differs from the DATA "
                            f"size {end - begin + 1}")
        if end > OFFSET_LIMIT:
            if (d0, d1) != (0, 0):
                problems.append(f"HEADER: DATA offsets {d0}, {d1} are not both 0 for a DATA "
                                "ending beyond byte 99,999,999")
        elif (d0, d1) != (begin, end):
            problems.append(f"HEADER: DATA offsets {d0}, {d1} differ from the TEXT's "
                            f"{begin}, {end}")
    if problems:
        raise FcsError(problems)
    data = None
    if read_data:
        if tot == 0:
            data = np.zeros((0, par), dtype="<f4")
        else:
            data = np.memmap(path, dtype="<f4", mode="r", offset=begin,
                             shape=(tot, par))
    return kw, data


def value(x):
    x = float(x)
    if math.isnan(x):
        return "nan"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    return x


def main(argv):
    if len(argv) < 3 or argv[1] != "check":
        print(__doc__, file=sys.stderr)
        return 2
    read_data = "--no-data" not in argv[3:]
    try:
        kw, data = read_fcs(argv[2], read_data)
    except FcsError as e:
        print("FCS check failed:", file=sys.stderr)
        for p in e.problems:
            print("  " + p, file=sys.stderr)
        return 1
    out = {"keywords": kw, "events": int(kw["$TOT"]), "parameters": int(kw["$PAR"])}
    if data is not None:
        out["data"] = [[value(x) for x in row] for row in data]
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
