#!/bin/sh
# Runs the start-up check in a new, empty Vantorel root: the first start makes
# the tree, installs the starting mold calibration table, creates the database
# and passes the file check; a second start finds everything in place.
# Usage: startup_check_test.sh <startup_check executable>
set -u
prog=$1
res="$(dirname "$prog")/resources"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export VANTOREL_ROOT="$tmp/Vantorel"
refs="$VANTOREL_ROOT/reffiles"
fail() { echo "FAIL: $*"; echo "$out"; exit 1; }

out=$("$prog" 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "first start should pass, got $rc"
echo "$out" | grep -q "Missing Reference File(s)" && fail "files reported missing"
echo "$out" | grep -qx "Version: 0.1.0" || fail "no version line"
echo "$out" | grep -q "^Date: " || fail "no date line"
[ -s "$refs/db.sqlite3" ] || fail "no database"
[ "$(cat "$refs/PeakFilters.json")" = "[]" ] || fail "no empty peak-filter library"
[ -d "$refs/nc_templates" ] && [ -d "$VANTOREL_ROOT/Data" ] || fail "tree not made"
cmp -s "$res/reffiles/MoldCal_2_5.csv" "$refs/MoldCal_2_5.csv" || fail "mold table not installed"

# Unfinished files: one of a process that has ended (removed, with a line),
# one of this shell, which still runs (kept).
dead=$(sh -c 'echo $$')
mkdir -p "$VANTOREL_ROOT/Data/20240105"
stale="$VANTOREL_ROOT/Data/20240105/20240105_003.h5.$dead.abc123.tmp"
live="$refs/DVLog.pkl.$$.def456.tmp"
: > "$stale"
: > "$live"

out=$("$prog" 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "second start should pass, got $rc"
echo "$out" | grep -qx "Setup Tree:  All required paths exist" || fail "tree not complete"
[ ! -e "$stale" ] || fail "the unfinished file of an ended process was not removed"
echo "$out" | grep -qxF "AA: Removed $stale: an unfinished file of process $dead, which has ended." \
  || fail "no line for the removed file"
[ -e "$live" ] || fail "the unfinished file of a running process was removed"
echo "ok"
