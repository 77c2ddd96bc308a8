#!/bin/sh
# The whole-file command on a small synthetic acquisition in an empty root.
set -eu
bench="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
export VANTOREL_ROOT="$root"
fail() { echo "FAIL: $*" >&2; exit 1; }

raw="$("$bench" --make-synthetic "$root/Data/run" --channels 4 --samples 100000 --pulses 50 | tail -n 1)"
[ -f "$raw" ] || fail "no synthetic acquisition"
out="$("$bench" "$raw" --workers 2)" || fail "command failed: $out"
last="$(printf '%s\n' "$out" | tail -n 1)"
stats="$(dirname "$raw")/20240131_005_ss00.h5"
[ -f "$stats" ] || fail "no statistics file"
printf '%s' "$last" | grep -q '"workers":2' || fail "last line: $last"
printf '%s' "$last" | grep -q "\"stats_file\":\"$stats\"" || fail "last line: $last"
printf '%s' "$last" | grep -Eq '"npeaks":(4[5-9]|[5-9][0-9])' || fail "events: $last"
[ -f "$root/reffiles/db.sqlite3" ] || fail "no database"
echo ok
