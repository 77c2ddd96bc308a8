#!/bin/sh
# The whole-file command over the damaged-file corpus, on a full data folder
# and with a database that refuses the row: every failure ends with exit
# status 1 and an "AA Error: " line naming the raw file, never with a crash,
# never with success; the legal files of the corpus give a statistics file.
# Usage: vt_stats_bench_damaged_test.sh <vt_stats_bench> <python> <source dir>
set -u
bench="$1"
python="$2"
src="$3"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
export VANTOREL_ROOT="$root"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

base="$("$bench" --make-synthetic "$root/Data/base" --channels 2 --samples 100000 --pulses 50 | tail -n 1)"
[ -f "$base" ] || { echo "FAIL: no synthetic acquisition"; exit 1; }
corpus="$root/Data/corpus"
"$python" "$src/tests/damaged/make_damaged_files.py" "$base" "$corpus" > /dev/null ||
  { echo "FAIL: corpus not made"; exit 1; }

# One run: "ok" wants exit status 0 and the statistics file of the last line;
# "fails" wants exit status 1 and an error line naming the raw file.
check() {  # expect raw [extra command before the run]
  expect="$1"
  raw="$2"
  out="$("$bench" "$raw" 2>&1)"
  rc=$?
  if [ "$rc" -ge 128 ]; then fail "$raw: crashed ($rc)"; return; fi
  if [ "$expect" = ok ]; then
    [ "$rc" -eq 0 ] || { fail "$raw: exit status $rc"; echo "$out" >&2; return; }
    stats="$(printf '%s\n' "$out" | tail -n 1 | sed -n 's/.*"stats_file":"\([^"]*\)".*/\1/p')"
    [ -f "$stats" ] || fail "$raw: no statistics file ($stats)"
  else
    [ "$rc" -eq 1 ] || { fail "$raw: exit status $rc, wanted 1"; echo "$out" >&2; return; }
    printf '%s\n' "$out" | grep "^AA Error: " | grep -qF "$raw" ||
      { fail "$raw: no error line naming it"; echo "$out" >&2; }
  fi
}

"$python" -c '
import json, sys
for e in json.load(open(sys.argv[1])):
    if e["kind"] == "raw":
        print(e["bench"], e["file"])
' "$corpus/manifest.json" > "$root/raw_list"
while read -r expect file; do
  check "$expect" "$corpus/$file"
done < "$root/raw_list"

# A full data folder: no file can grow beyond 32 KB (the raw file is larger).
mkdir -p "$root/Data/full"
cp "$base" "$root/Data/full/20240131_005.h5"
out="$( (trap '' XFSZ; ulimit -f 64; exec "$bench" "$root/Data/full/20240131_005.h5") 2>&1)"
rc=$?
[ "$rc" -eq 1 ] || fail "full data folder: exit status $rc, wanted 1"
printf '%s\n' "$out" | grep "^AA Error: " | grep -qF "$root/Data/full/20240131_005.h5" ||
  fail "full data folder: no error line naming the raw file"
ls "$root/Data/full" | grep -q '_ss00\.h5' && fail "full data folder: a statistics file appeared"
ls "$root/Data/full" | grep -q '\.tmp$' && fail "full data folder: a temporary file was left"

# A database that refuses the row (as a full reference folder does): the
# statistics file is there, the command still fails.
mkdir -p "$root/Data/norow"
cp "$base" "$root/Data/norow/20240131_005.h5"
db="$root/reffiles/db.sqlite3"
sqlite3 "$db" "CREATE TRIGGER full BEFORE INSERT ON stats_files BEGIN
  SELECT RAISE(ABORT, 'database or disk is full'); END;" || fail "no trigger"
out="$("$bench" "$root/Data/norow/20240131_005.h5" 2>&1)"
rc=$?
[ "$rc" -eq 1 ] || fail "row refused: exit status $rc, wanted 1"
printf '%s\n' "$out" | grep -q "^AA Error: No statistics file was saved for $root/Data/norow/20240131_005.h5: .* has no row in $db" ||
  { fail "row refused: no error line"; echo "$out" >&2; }
sqlite3 "$db" "DROP TRIGGER full;"

[ "$failures" -eq 0 ] || exit 1
echo ok
