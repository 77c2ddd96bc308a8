#!/bin/sh
# The export command on two statistics files generated from small synthetic
# acquisitions in an empty root, read back with openpyxl and the csv module.
set -eu
export_bin="$1"
bench="$2"
python="$3"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
export VANTOREL_ROOT="$root"
fail() { echo "FAIL: $*" >&2; exit 1; }

stats=""
for run in a b; do
    raw="$("$bench" --make-synthetic "$root/Data/$run" --channels 1 --samples 100000 --pulses 40 | tail -n 1)"
    "$bench" "$raw" --workers 2 > /dev/null || fail "statistics of $run"
    stats="$stats $(dirname "$raw")/20240131_005_ss00.h5"
done
set -- $stats
a="$1"; b="$2"
out="$root/Data/out"
mkdir -p "$out"

"$export_bin" csd --out "$out/csd.xlsx" --bg --width 10 --protect "$a" "$b" > /dev/null || fail "csd workbook"
"$export_bin" csd --out "$out/csd.csv" --pct 3 --volume "$a" "$b" > /dev/null || fail "csd table"
"$export_bin" csd --out "$out/csd.lum" "$a" > /dev/null || fail "link table"
"$export_bin" subtracted "$a" "$b" --out "$out/sub.xlsx" --abs > /dev/null || fail "subtracted workbook"

"$python" - "$out" <<'PY' || fail "outside reader"
import csv, sys, zipfile, openpyxl
from openpyxl.utils.protection import hash_password
out = sys.argv[1]
name = "20240131_005_ss00.h5"

wb = openpyxl.load_workbook(f"{out}/csd.xlsx")
assert wb.sheetnames == ["Meta Data", "CSD"], wb.sheetnames
meta, csd = wb["Meta Data"], wb["CSD"]
assert meta["A1"].value == "File Name:" and meta["B1"].value == name and meta["E1"].value == name
assert meta["A44"].value == "linearizing_s" and isinstance(meta["B44"].value, float)
assert csd["B2"].value == "Total - Background" and csd["M2"].value == "Total - Background"
assert isinstance(csd["A4"].value, (int, float))
for ws in wb.worksheets:
    assert ws.protection.sheet and ws.protection.password == hash_password("mollusqwirt")
z = zipfile.ZipFile(f"{out}/csd.xlsx")
assert z.read("xl/charts/chart1.xml").count(b"<c:ser>") == 2

sub = openpyxl.load_workbook(f"{out}/sub.xlsx")
assert sub["CSD"]["K1"].value == "File Name:"
assert sub["CSD"]["L1"].value == "Subtracted: 20240131_005.h5 - 20240131_005.h5", sub["CSD"]["L1"].value
assert sub["CSD"]["L2"].value == "Concentration \n(Particles/mL)"
assert not sub["CSD"].protection.sheet
assert zipfile.ZipFile(f"{out}/sub.xlsx").read("xl/charts/chart1.xml").count(b"<c:ser>") == 3

raw = open(f"{out}/csd.csv", "rb").read()
assert raw.endswith(b",\r\n") and b"\r\n" in raw
rows = list(csv.reader(open(f"{out}/csd.csv", newline="")))
assert rows[0][:3] == ["File Name:", name, ""], rows[0][:3]
s = next(i for i, r in enumerate(rows) if r[2] == "Total CSD")
assert rows[s + 1][1:5] == ["Diameter", "Particle Volume (nm^3/mL/nm)", "Neg. Error", "Pos. Error"]

link = list(csv.reader(open(f"{out}/csd.lum", newline=""), delimiter="\t", quoting=csv.QUOTE_NONE))
h = next(i for i, r in enumerate(link) if len(r) > 1 and r[1] == "Bin Center")
assert float(link[h + 1][1]) == 0.5 and float(link[h + 5000][1]) == 4999.5
filters = (h + 1 - 50) // 6
assert h + 1 == 50 + 6 * filters and len(link) == 48 + 7 * filters + 5001 + 1, (h, len(link))
print("ok")
PY

# Peak data beside the file (twice: the second gets the number 01), key data,
# integration ranges, and the audit report of an audit file.
"$export_bin" peaks "$a" > /dev/null || fail "peak data"
"$export_bin" peaks "$a" > /dev/null || fail "second peak data"
"$export_bin" keydata --out "$out/keys.xlsx" "$a" "$b" > /dev/null || fail "key data"
"$export_bin" ranges --out "$out/ranges.xlsx" --range 50 300 --range 300 1000 --volume "$a" "$b" \
    > /dev/null || fail "integration ranges"
audit_db="$root/audit.sqlite3"
: > "$audit_db"
set +e
"$export_bin" audit --db "$audit_db" --out "$out/audit.xlsx" > "$root/audit.log"; st=$?
set -e
[ "$st" = 1 ] && grep -q "No matching records were found." "$root/audit.log" || fail "empty audit gave $st"
"$python" - "$audit_db" <<'PY' || fail "seeding the audit file"
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
def add(utc, loc, activity, name=None, file_type=None):
    db.execute(
        "INSERT INTO audit_log_entries (time_stamp_utc, time_stamp_loc, activity_type_id, "
        "e_sign_name, e_sign_time, file_path, file_name, file_type_id) SELECT ?, ?, a.id, ?, ?, ?, ?, "
        "(SELECT id FROM audit_log_file_types WHERE file_type = ?) "
        "FROM audit_log_activity_types a WHERE a.activity_type = ?",
        (utc, loc, "lab.user", loc, "/data" if name else None, name, file_type, activity))
add("2024-01-05 23:30:00.000000", "2024-01-06 00:30:00.000000", "login")
add("2024-01-06 09:00:00.000000", "2024-01-06 10:00:00.000000", "create", "x_pks.xlsx", "data_export")
add("2024-01-07 00:00:00.000000", "2024-01-07 01:00:00.000000", "create", "y.xlsx", "report")
db.commit()
PY
"$export_bin" audit --db "$audit_db" --out "$out/audit.xlsx" --from 01/06/2024 --to 01/06/2024 --utc \
    > /dev/null || fail "audit report"
set +e
"$export_bin" audit --db "$audit_db" --out "$out/audit.xlsx" > /dev/null; st=$?
[ "$st" = 1 ] || fail "an existing audit workbook was replaced ($st)"
"$export_bin" audit --db "$audit_db" --out "$out/a2.xlsx" --from 13/01/2024 --to 01/06/2024 > /dev/null; st=$?
[ "$st" = 2 ] || fail "a bad date gave $st"
"$export_bin" ranges --out "$out/r2.xlsx" --range 300 50 "$a" > /dev/null; st=$?
[ "$st" = 2 ] || fail "a reversed range gave $st"
set -e

"$python" - "$out" "$(dirname "$a")" "$(dirname "$b")" <<'PY' || fail "outside reader of the workbooks"
import os, sys, openpyxl
from openpyxl.utils.protection import hash_password
out, dir_a, dir_b = sys.argv[1:4]
stem = "20240131_005_ss00"
for name in (f"{stem}_pks.xlsx", f"{stem}_01.xlsx"):
    wb = openpyxl.load_workbook(os.path.join(dir_a, name), read_only=True)
    assert wb.sheetnames == ["Particle Events (pks)", "Bkd Estimate (neg_pks)"], wb.sheetnames
    rows = list(wb["Particle Events (pks)"].iter_rows(values_only=True))
    assert rows[0][0] == "Time (s)" and rows[0][10] == "FL3 Brightness (ERF)", rows[0]
    assert len(rows) > 1 and all(isinstance(v, (int, float)) or v == "N/A" for v in rows[1]), rows[1]
assert not os.path.exists(os.path.join(dir_a, f"{stem}_02.xlsx"))

keys = openpyxl.load_workbook(f"{out}/keys.xlsx")["Key data"]
assert keys["A1"].value == "File name" and keys["O1"].value == "Noise floor after dsR scaling)"
assert keys["A2"].value == f"{stem}.h5" and keys["A3"].value == f"{stem}.h5"

ranges = openpyxl.load_workbook(f"{out}/ranges.xlsx")["Integration"]
assert ranges["C2"].value == "50.0 - 300.0 nm" and ranges["G2"].value == "300.0 - 1000.0 nm"
assert ranges["C3"].value == "Particle Volume \n(nm^3/mL)" and ranges["J3"].value == "N"
assert ranges["B4"].value == os.path.join(os.path.realpath(dir_a), f"{stem}.h5"), ranges["B4"].value
assert ranges["B5"].value == os.path.join(os.path.realpath(dir_b), f"{stem}.h5")

audit = openpyxl.load_workbook(f"{out}/audit.xlsx")["Sheet1"]
assert audit["B5"].value == "2", audit["B5"].value
# 01/06/2024 in UTC: from its midnight to the next one, both included.
assert [audit.cell(r, 6).value for r in (7, 8)] == ["x_pks.xlsx", "y.xlsx"]
assert audit["D7"].value == "create" and audit["G7"].value == "data_export"
assert audit.protection.sheet and audit.protection.password == hash_password("mollusqwirt")
print("ok")
PY

# Failures: a missing folder gives status 1 and no file; a bad command line 2.
if "$export_bin" csd --out "$root/none/x.xlsx" "$a" > /dev/null; then fail "missing folder accepted"; fi
[ ! -e "$root/none" ] || fail "folder created"
set +e
"$export_bin" csd --out "$out/x.txt" "$a" > /dev/null; st=$?
[ "$st" = 2 ] || fail "unaccepted extension gave $st"
"$export_bin" csd --out "$out/x.csv" --pct 2 --width 5 "$a" > /dev/null; st=$?
[ "$st" = 2 ] || fail "both spacings gave $st"
"$export_bin" histogram --out "$out/x.fcs" "$a" > /dev/null; st=$?
[ "$st" = 2 ] || fail "unknown kind gave $st"
set -e
[ ! -e "$out/x.txt" ] && [ ! -e "$out/x.csv" ] || fail "a refused command wrote a file"
echo ok
