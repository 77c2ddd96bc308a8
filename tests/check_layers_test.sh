#!/bin/sh
# The include check on a small tree placed by the suite's own map: includes
# that point down pass; one upward include, or a file in no layer, fails with
# a line naming the file.
#   check_layers_test.sh PYTHON CHECK_LAYERS_PY SOURCE_DIR
set -u
python="$1"
check="$2"
map="$3/cmake/layers.txt"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$tmp/vantorel/util" "$tmp/vantorel/gui" "$tmp/derazid/controller" "$tmp/elsewhere"
echo '#pragma once' > "$tmp/vantorel/util/pynum.h"
echo '#pragma once' > "$tmp/vantorel/data.h"
echo '#pragma once' > "$tmp/vantorel/gui/figure_window.h"
printf '#include "vantorel/data.h"\n#include "vantorel/util/pynum.h"\n' > "$tmp/derazid/controller/down.cpp"
printf '#include "vantorel/util/pynum.h"\n#include <vector>\n' > "$tmp/vantorel/data.cpp"

out=$("$python" "$check" --root "$tmp" --map "$map") || fail "downward includes refused: $out"

printf '#include "vantorel/util/pynum.h"\n#include "vantorel/data.h"\n' > "$tmp/vantorel/util/upward.cpp"
out=$("$python" "$check" --root "$tmp" --map "$map") && fail "upward include passed: $out"
echo "$out" | grep -q '^vantorel/util/upward.cpp:2: layer util includes vantorel/data.h of layer data$' ||
  fail "no line for the upward include: $out"
echo "$out" | grep -q '1 upward includes' || fail "count: $out"
rm "$tmp/vantorel/util/upward.cpp"

# A core file reaching into the GUI library, checked alone.
printf '#include "vantorel/gui/figure_window.h"\n' > "$tmp/derazid/controller/gui_reach.cpp"
out=$("$python" "$check" --root "$tmp" --map "$map" derazid/controller/gui_reach.cpp) &&
  fail "core including the GUI passed: $out"
echo "$out" | grep -q 'layer derazid_core includes vantorel/gui/figure_window.h of layer gui' ||
  fail "no line for the GUI include: $out"
rm "$tmp/derazid/controller/gui_reach.cpp"

echo '#pragma once' > "$tmp/elsewhere/stray.h"
out=$("$python" "$check" --root "$tmp" --map "$map") && fail "a file in no layer passed: $out"
echo "$out" | grep -q '^elsewhere/stray.h: in no layer' || fail "no line for the stray file: $out"
echo "ok"
