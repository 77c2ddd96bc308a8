#!/usr/bin/python3
"""Outside-reader checks of the size-distribution exports.

  csd_export.py check_xlsx FILE SPEC.json    a CSD or subtracted-CSD workbook (openpyxl)
  csd_export.py check_table FILE SPEC.json   a CSV or link table (csv module)

SPEC holds what the test set up: the records' statsfnames, the largest number
of filters, the rows of each CSD block, expected cells, the chart and the
protection. The layout rules themselves are written out here once more, from
the format's description, not taken from the writer.
"""
import csv
import json
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

import openpyxl
from openpyxl.utils import get_column_letter
from openpyxl.utils.protection import hash_password

META_FIELDS = [
    "date", "stats_gen_date", "comb_gen_date", "datatype", "statsfname", "filename",
    "sampleDescription", "moldID", "cartridge_class", "cartridgeLotID", "acqtime", "calPs",
    "calPsConc", "calDiameter", "calConc", "setPs", "heldP", "v_sense", "v_low", "v_high",
    "i_low", "i_high", "autott", "minsigma", "absPkThreshold", "absNegPkThreshold", "fitwidth",
    "lpCut", "hpCut", "npeaks", "nblockages", "diameterScalingFactor", "comp_dsRefine",
    "dsRefine", "concScalingFactor", "comp_csRefine", "csRefine", "measured_volume", "csMeanTT",
    "csStdTT", "csA", "cartridgeCalVers", "linearizing_s",
]
TAGS = ["Name", "Type", "Par_1", "Par_2", "Vertices"]
NS = {
    "c": "http://schemas.openxmlformats.org/drawingml/2006/chart",
    "a": "http://schemas.openxmlformats.org/drawingml/2006/main",
    "xdr": "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
}


def fail(msg):
    raise AssertionError(msg)


def expect_eq(where, got, want):
    if got != want:
        fail(f"{where}: got {got!r}, want {want!r}")


def expect_cell(where, got, want):
    """want: a text, {"num": x}, {"na": true} or null (empty)."""
    if want is None:
        expect_eq(where, got, None)
    elif isinstance(want, str):
        if not isinstance(got, str):
            fail(f"{where}: got {got!r}, want the text {want!r}")
        expect_eq(where, got, want)
    elif "na" in want:
        expect_eq(where, got, "N/A")
    else:
        x = want["num"]
        if isinstance(got, str) or got is None:
            fail(f"{where}: got {got!r}, want the number {x!r}")
        if abs(float(got) - x) > 1e-12 * max(1.0, abs(x)):
            fail(f"{where}: got {got!r}, want {x!r}")


def label_column(get, filters):
    """The label column A: rows from 1."""
    expect_eq("A1", get(1, 1), "File Name:")
    for i, key in enumerate(META_FIELDS):
        expect_eq(f"A{2 + i}", get(2 + i, 1), key)
    for r in (45, 46, 47, 49):
        expect_eq(f"A{r}", get(r, 1), None)
    expect_eq("A48", get(48, 1), "Filters Applied:")
    for k in range(filters):
        for t, tag in enumerate(TAGS):
            expect_eq(f"A{50 + 6 * k + t}", get(50 + 6 * k + t, 1), tag)
        expect_eq(f"A{55 + 6 * k}", get(55 + 6 * k, 1), None)
    expect_eq(f"A{50 + 6 * filters}", get(50 + 6 * filters, 1), None)


def is_value(v):
    return v == "N/A" or isinstance(v, (int, float))


# ---- workbooks -------------------------------------------------------------

def chart_checks(path, spec):
    want = spec["chart"]
    with zipfile.ZipFile(path) as z:
        charts = [n for n in z.namelist() if re.match(r"xl/charts/chart\d+\.xml$", n)]
        if want is None:
            expect_eq("charts", charts, [])
            return
        expect_eq("charts", len(charts), 1)
        root = ET.fromstring(z.read(charts[0]))
        style = root.find(".//c:scatterChart/c:scatterStyle", NS)
        expect_eq("scatter style", style.get("val"), "lineMarker")
        series = root.findall(".//c:scatterChart/c:ser", NS)
        expect_eq("series count", len(series), len(want["series"]))
        for i, (ser, w) in enumerate(zip(series, want["series"])):
            expect_eq(f"series {i} name", ser.find("c:tx/c:v", NS).text, w["name"])
            expect_eq(f"series {i} x", ser.find("c:xVal//c:f", NS).text, w["cat"])
            expect_eq(f"series {i} y", ser.find("c:yVal//c:f", NS).text, w["val"])
            ln = ser.find("c:spPr/a:ln", NS)
            expect_eq(f"series {i} line width (EMU)", ln.get("w"), "19050")
        titles = ["".join(t.itertext()) for t in root.findall(".//c:valAx/c:title", NS)]
        expect_eq("axis titles", titles, ["Diameter (nm)", want["y_title"]])
        drawings = [n for n in z.namelist() if re.match(r"xl/drawings/drawing\d+\.xml$", n)]
        expect_eq("drawings", len(drawings), 1)
        anchor = ET.fromstring(z.read(drawings[0])).find(".//xdr:from", NS)
        expect_eq("chart column", int(anchor.find("xdr:col", NS).text), want["col"])
        expect_eq("chart row", int(anchor.find("xdr:row", NS).text), want["row"])
        # The chart stands on the CSD sheet.
        rels = z.read("xl/worksheets/_rels/sheet2.xml.rels").decode()
        if "drawing" not in rels:
            fail("the chart is not on the CSD sheet")


def protection_checks(wb, spec):
    for ws in wb.worksheets:
        p = ws.protection
        if spec["protection"] is None:
            expect_eq(f"{ws.title} protected", bool(p.sheet), False)
            continue
        expect_eq(f"{ws.title} protected", bool(p.sheet), True)
        expect_eq(f"{ws.title} password hash", p.password, hash_password(spec["protection"]))
        # Allowed: formatting rows and columns, editing objects.
        expect_eq(f"{ws.title} formatRows locked", bool(p.formatRows), False)
        expect_eq(f"{ws.title} formatColumns locked", bool(p.formatColumns), False)
        expect_eq(f"{ws.title} objects locked", bool(p.objects), False)
        # Everything else as the writer's defaults have it.
        expect_eq(f"{ws.title} formatCells locked", bool(p.formatCells), True)
        expect_eq(f"{ws.title} insertRows locked", bool(p.insertRows), True)
        expect_eq(f"{ws.title} deleteColumns locked", bool(p.deleteColumns), True)


def csd_block(ws, col, name, rows, bkd, label, first_row=4, heading=True):
    """A record block at column col (from 1): File Name row, headings, headers, bins."""
    L = get_column_letter
    get = lambda r, c: ws.cell(row=r, column=c).value
    expect_eq(f"CSD {L(col)}1", get(1, col), "File Name:")
    expect_eq(f"CSD {L(col + 1)}1", get(1, col + 1), name)
    width = 10 if bkd else 4
    hdr = first_row - 1
    if heading:
        if bkd:
            expect_eq(f"CSD {L(col + 1)}2", get(2, col + 1), "Total - Background")
            expect_eq(f"CSD {L(col + 4)}2", get(2, col + 4), "Total CSD")
            expect_eq(f"CSD {L(col + 7)}2", get(2, col + 7), "Background CSD")
        else:
            expect_eq(f"CSD {L(col + 1)}2", get(2, col + 1), "Total CSD")
    headers = ["Diameter", label, "Neg. Error", "Pos. Error"]
    if bkd:
        headers += [label, "Neg. Error", "Pos. Error"] * 2
    for k, h in enumerate(headers):
        expect_eq(f"CSD {L(col + k)}{hdr}", get(hdr, col + k), h)
    for r in range(first_row, first_row + rows):
        for k in range(width):
            if not is_value(get(r, col + k)):
                fail(f"CSD {L(col + k)}{r}: {get(r, col + k)!r} is not a number")
    for k in range(width):
        expect_eq(f"CSD {L(col + k)}{first_row + rows} (after the last bin)",
                  get(first_row + rows, col + k), None)
    # The separator column stays empty.
    for r in range(1, first_row + rows + 1):
        expect_eq(f"CSD {L(col + width)}{r} (separator)", get(r, col + width), None)


def check_xlsx(path, spec):
    wb = openpyxl.load_workbook(path)
    expect_eq("sheets", wb.sheetnames, ["Meta Data", "CSD"])
    meta, csd = wb["Meta Data"], wb["CSD"]
    get = lambda r, c: meta.cell(row=r, column=c).value

    label_column(get, spec["filters"])
    for j, name in enumerate(spec["records"]):
        expect_eq(f"Meta Data {get_column_letter(2 + 3 * j)}1", get(1, 2 + 3 * j), name)
    if spec["filters"] == 0:
        for c in range(1, 2 + 3 * len(spec["records"])):
            expect_eq(f"Meta Data {get_column_letter(c)}50", get(50, c), None)

    bkd = spec["bkd"]
    step = 11 if bkd else 5
    for j, (name, rows) in enumerate(zip(spec["records"], spec["rows"])):
        csd_block(csd, 1 + step * j, name, rows, bkd, spec["label"])
    if "subtracted" in spec:
        s = spec["subtracted"]
        csd_block(csd, s["col"], s["label"], s["rows"], False, spec["label"], first_row=3,
                  heading=False)

    for sheet, ref, want in spec["cells"]:
        expect_cell(f"{sheet} {ref}", wb[sheet][ref].value, want)
    chart_checks(path, spec)
    protection_checks(wb, spec)


# ---- tables ------------------------------------------------------------------

def check_table(path, spec):
    delim = spec["delimiter"]
    raw = open(path, "rb").read()
    lines = raw.split(b"\r\n")
    expect_eq("text after the last line end", lines[-1], b"")
    lines = lines[:-1]
    expect_eq("line count", len(lines), spec["rows"])
    for i, line in enumerate(lines):
        if not line.endswith(delim.encode()):
            fail(f"line {i + 1} does not end with its delimiter: {line[-20:]!r}")
    raw.decode("utf-8")

    with open(path, newline="", encoding="utf-8") as f:
        if spec["link"]:
            rows = list(csv.reader(f, delimiter=delim, quoting=csv.QUOTE_NONE))
        else:
            rows = list(csv.reader(f, delimiter=delim))
    expect_eq("rows", len(rows), spec["rows"])
    for i, r in enumerate(rows):
        # The trailing delimiter gives one empty field more.
        expect_eq(f"row {i + 1} fields", len(r), spec["cols"] + 1)
        expect_eq(f"row {i + 1} last field", r[-1], "")

    get = lambda r, c: (rows[r - 1][c - 1] or None)
    label_column(get, spec["filters"])
    step = 5 if spec["link"] else (11 if spec["bkd"] else 5)
    for j, name in enumerate(spec["records"]):
        expect_eq(f"row 1 col {2 + step * j}", get(1, 2 + step * j), name)

    s = 50 + 6 * spec["filters"]
    label = spec.get("label", "")
    for j, n in enumerate(spec["rows_per_record"]):
        c = 2 + step * j
        if spec["link"]:
            hdr = ["Bin Center", "Concentration (1/mL)", "Conc_neg_err (1/mL)",
                   "Conc_pos_err (1/mL)"]
            for k, h in enumerate(hdr):
                expect_eq(f"row {s} col {c + k}", get(s, c + k), h)
            first = s + 1
            # 1-nm bins from 0 to 5000 nm: centres k + 0.5.
            for b in range(n):
                expect_eq(f"row {first + b} centre", float(get(first + b, c)), b + 0.5)
        else:
            if spec["bkd"]:
                expect_eq(f"row {s} col {c + 1}", get(s, c + 1), "Total - Background")
                expect_eq(f"row {s} col {c + 4}", get(s, c + 4), "Total CSD")
                expect_eq(f"row {s} col {c + 7}", get(s, c + 7), "Background CSD")
            else:
                expect_eq(f"row {s} col {c + 1}", get(s, c + 1), "Total CSD")
            hdr = ["Diameter", label, "Neg. Error", "Pos. Error"]
            if spec["bkd"]:
                hdr += [label, "Neg. Error", "Pos. Error"] * 2
            for k, h in enumerate(hdr):
                expect_eq(f"row {s + 1} col {c + k}", get(s + 1, c + k), h)
            first = s + 2
        width = 10 if spec["bkd"] and not spec["link"] else 4
        for b in range(n):
            for k in range(width):
                v = get(first + b, c + k)
                try:
                    float(v)
                except (TypeError, ValueError):
                    fail(f"row {first + b} col {c + k}: {v!r} is not a number")
        if first + n <= len(rows):
            expect_eq(f"row {first + n} col {c} (after the last bin)", get(first + n, c), None)

    for r, c, want in spec["cells"]:
        got = get(r, c)
        if isinstance(want, dict) and "num" in want:
            if got is None or abs(float(got) - want["num"]) > 1e-12 * max(1.0, abs(want["num"])):
                fail(f"row {r} col {c}: got {got!r}, want {want['num']!r}")
            if "text" in want:
                expect_eq(f"row {r} col {c} text", got, want["text"])
        else:
            expect_eq(f"row {r} col {c}", got, want)


def main():
    cmd, path, spec_path = sys.argv[1:4]
    spec = json.load(open(spec_path, encoding="utf-8"))
    {"check_xlsx": check_xlsx, "check_table": check_table}[cmd](path, spec)
    print("ok")


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print("FAIL:", e)
        sys.exit(1)
