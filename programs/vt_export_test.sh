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
