#!/usr/bin/python3
"""Outside-reader checks of the peak-data, key-data, integration-range and
audit workbooks (openpyxl) and of the pressure test reports (csv module).

  workbook_exports.py check_peaks FILE SPEC.json
  workbook_exports.py check_keydata FILE SPEC.json
  workbook_exports.py check_ranges FILE SPEC.json
  workbook_exports.py check_audit FILE SPEC.json
  workbook_exports.py check_pressure FILE SPEC.json

SPEC holds what the test set up and the cells it expects. A cell is given as
a text, {"num": x}, {"na": true} (the text "N/A") or null (empty). The layout
rules are written out here from the formats' description, not taken from the
writers.
"""
import csv
import json
import re
import sys

import openpyxl
from openpyxl.utils import get_column_letter
from openpyxl.utils.protection import hash_password

PEAK_HEADERS = [
    "Time (s)", "Diameter (nm)", "Transit Time (us)", "S/N", "Symmetry",
    "FL1 Brightness (V)", "FL1 Brightness (ERF)", "FL2 Brightness (V)",
    "FL2 Brightness (ERF)", "FL3 Brightness (V)", "FL3 Brightness (ERF)",
]
KEY_HEADERS = [
    "File name", "Mold Cal Version", "Software Version", "Mold ID", "Mold Class", "MC csA",
    "MC dsF", "MC Linearizer", "P5 Pressure (PSI)", "dsR", "csR", "Linearizer Offset",
    "Leading Edge TT", "Mean TT", "Noise floor after dsR scaling)",
]
AUDIT_HEADERS = [
    "ID", "Time Stamp (UTC)", "Time Stamp (Local)", "Activity Type", "File Path", "File Name",
    "File Type", "eSign Name", "eSign Time", "eSign Reason",
]
# The width a file stores is the width shown plus the default font's padding.
WIDTH_PADDING = 0.7109375


def fail(msg):
    raise AssertionError(msg)


def expect_eq(where, got, want):
    if got != want:
        fail(f"{where}: got {got!r}, want {want!r}")


def expect_cell(where, got, want, rel=1e-12):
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
        if isinstance(got, (str, bool)) or got is None:
            fail(f"{where}: got {got!r}, want the number {x!r}")
        if abs(float(got) - x) > rel * max(1.0, abs(x)):
            fail(f"{where}: got {got!r}, want {x!r}")


def shown_width(ws, letter):
    """The width a spreadsheet shows for the column (None when not set)."""
    for dim in ws.column_dimensions.values():
        lo, hi = dim.min or 0, dim.max or 0
        col = openpyxl.utils.column_index_from_string(letter)
        if lo <= col <= hi and dim.customWidth:
            return round(dim.width - WIDTH_PADDING, 6)
    return None


def last_row(ws):
    """The last row holding a value (0 for an empty sheet)."""
    n = 0
    for row in ws.iter_rows():
        if any(c.value is not None for c in row):
            n = row[0].row
    return n


def expect_unprotected(ws):
    expect_eq(f"{ws.title} protected", bool(ws.protection.sheet), False)


# ---- peak data ----------------------------------------------------------------

def check_peaks(path, spec):
    wb = openpyxl.load_workbook(path)
    expect_eq("sheets", wb.sheetnames, ["Particle Events (pks)", "Bkd Estimate (neg_pks)"])
    for ws, rows in zip(wb.worksheets, (spec["events"], spec["background"])):
        expect_unprotected(ws)
        for c, h in enumerate(PEAK_HEADERS, start=1):
            expect_eq(f"{ws.title} {get_column_letter(c)}1", ws.cell(1, c).value, h)
        expect_eq(f"{ws.title} L1", ws.cell(1, 12).value, None)
        for letter in "ABCDE":
            expect_eq(f"{ws.title} width {letter}", shown_width(ws, letter), 15.0)
        for letter in "FGHIJK":
            expect_eq(f"{ws.title} width {letter}", shown_width(ws, letter), None)
        expect_eq(f"{ws.title} rows", last_row(ws), 1 + len(rows))
        for r, want_row in enumerate(rows, start=2):
            for c, want in enumerate(want_row, start=1):
                got = ws.cell(r, c).value
                if isinstance(want, dict) and "num" in want and isinstance(got, bool):
                    fail(f"{ws.title} {get_column_letter(c)}{r}: a boolean")
                expect_cell(f"{ws.title} {get_column_letter(c)}{r}", got, want)
    print("ok")


# ---- key data -------------------------------------------------------------------

def check_keydata(path, spec):
    wb = openpyxl.load_workbook(path)
    expect_eq("sheets", wb.sheetnames, ["Key data"])
    ws = wb["Key data"]
    expect_unprotected(ws)
    for c, h in enumerate(KEY_HEADERS, start=1):
        expect_eq(f"{get_column_letter(c)}1", ws.cell(1, c).value, h)
    expect_eq("P1", ws.cell(1, 16).value, None)
    expect_eq("rows", last_row(ws), 1 + len(spec["rows"]))
    for r, want_row in enumerate(spec["rows"], start=2):
        expect_eq(f"row {r} length", len(want_row), 15)
        for c, want in enumerate(want_row, start=1):
            expect_cell(f"{get_column_letter(c)}{r}", ws.cell(r, c).value, want)
        # "Leading Edge TT" and "Noise floor after dsR scaling)" are always empty.
        expect_eq(f"M{r}", ws.cell(r, 13).value, None)
        expect_eq(f"O{r}", ws.cell(r, 15).value, None)
    print("ok")


# ---- integration ranges -------------------------------------------------------------

def check_ranges(path, spec):
    wb = openpyxl.load_workbook(path)
    expect_eq("sheets", wb.sheetnames, ["Integration"])
    ws = wb["Integration"]
    expect_unprotected(ws)
    labels = spec["labels"]
    headers = [spec["value_header"], "Neg. Error", "Pos. Error", "N"]
    for r in range(1, 4):
        expect_eq(f"B{r}", ws.cell(r, 2).value, None)
    for r in range(1, last_row(ws) + 1):
        expect_eq(f"A{r}", ws.cell(r, 1).value, None)
    last_col = 2 + 4 * len(labels)
    for c in range(1, last_col + 2):
        expect_eq(f"{get_column_letter(c)}1", ws.cell(1, c).value, None)
    for i, label in enumerate(labels):
        col = 3 + 4 * i
        expect_eq(f"{get_column_letter(col)}2", ws.cell(2, col).value, label)
        for k in range(1, 4):
            expect_eq(f"{get_column_letter(col + k)}2", ws.cell(2, col + k).value, None)
        for k, h in enumerate(headers):
            expect_eq(f"{get_column_letter(col + k)}3", ws.cell(3, col + k).value, h)
    expect_eq(f"{get_column_letter(last_col + 1)}3", ws.cell(3, last_col + 1).value, None)
    expect_eq("rows", last_row(ws), 3 + len(spec["rows"]))
    for r, want in enumerate(spec["rows"], start=4):
        expect_eq(f"B{r}", ws.cell(r, 2).value, want["key"])
        expect_eq(f"row {r} values", len(want["values"]), 4 * len(labels))
        for k, v in enumerate(want["values"]):
            expect_cell(f"{get_column_letter(3 + k)}{r}", ws.cell(r, 3 + k).value, v, rel=1e-9)
        expect_eq(f"{get_column_letter(last_col + 1)}{r}", ws.cell(r, last_col + 1).value, None)
    print("ok")


# ---- audit ------------------------------------------------------------------------------

DETAILS_TIME = re.compile(r"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d$")
STAMP = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}$")


def check_audit(path, spec):
    wb = openpyxl.load_workbook(path)
    expect_eq("sheets", wb.sheetnames, ["Sheet1"])
    ws = wb["Sheet1"]
    labels = ["Report Details", "Created by:", "Created at (local time):", "Created at (UTC):",
              "Number of matching records:"]
    for r, label in enumerate(labels, start=1):
        expect_eq(f"A{r}", ws.cell(r, 1).value, label)
    expect_eq("B1", ws["B1"].value, None)
    expect_eq("B2", ws["B2"].value, spec["user"])
    for ref in ("B3", "B4"):
        if not DETAILS_TIME.match(ws[ref].value or ""):
            fail(f"{ref}: {ws[ref].value!r} is not MM/DD/YYYY HH:MM:SS")
    expect_eq("B3", ws["B3"].value, spec["local"])
    expect_eq("B4", ws["B4"].value, spec["utc"])
    # The count is a text.
    expect_eq("B5", ws["B5"].value, str(len(spec["rows"])))
    for c, h in enumerate(AUDIT_HEADERS, start=1):
        expect_eq(f"{get_column_letter(c)}6", ws.cell(6, c).value, h)
    expect_eq("rows", last_row(ws), 6 + len(spec["rows"]))
    for r, want_row in enumerate(spec["rows"], start=7):
        for c, want in enumerate(want_row, start=1):
            got = ws.cell(r, c).value
            expect_cell(f"{get_column_letter(c)}{r}", got, want)
            if c in (2, 3, 9) and got is not None and not STAMP.match(got):
                fail(f"{get_column_letter(c)}{r}: {got!r} is not YYYY-MM-DD HH:MM:SS.ffffff")
    # Each column at least as wide as its longest text.
    for c in range(1, 11):
        letter = get_column_letter(c)
        longest = max(len(str(ws.cell(r, c).value)) for r in range(1, last_row(ws) + 1)
                      if ws.cell(r, c).value is not None)
        w = shown_width(ws, letter)
        if w is None or w < longest:
            fail(f"column {letter}: width {w} for a text of {longest} characters")
    p = ws.protection
    expect_eq("protected", bool(p.sheet), True)
    expect_eq("password hash", p.password, hash_password(spec["password"]))
    expect_eq("formatRows locked", bool(p.formatRows), False)
    expect_eq("formatColumns locked", bool(p.formatColumns), False)
    expect_eq("objects locked", bool(p.objects), False)
    expect_eq("formatCells locked", bool(p.formatCells), True)
    print("ok")


# ---- pressure test reports ----------------------------------------------------------------

def check_pressure(path, spec):
    raw = open(path, "rb").read()
    expect_eq("ends with CR LF", raw.endswith(b"\r\n"), True)
    expect_eq("bare LF", raw.replace(b"\r\n", b"").count(b"\n"), spec.get("inner_lf", 0))
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    expect_eq("rows", rows, spec["rows"])
    print("ok")


def main():
    cmd, path, spec_path = sys.argv[1:4]
    spec = json.load(open(spec_path, encoding="utf-8"))
    {
        "check_peaks": check_peaks,
        "check_keydata": check_keydata,
        "check_ranges": check_ranges,
        "check_audit": check_audit,
        "check_pressure": check_pressure,
    }[cmd](path, spec)


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print("FAIL:", e)
        sys.exit(1)
