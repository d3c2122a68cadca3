#!/usr/bin/env bash
# The two lines the demo ends with run in a plain shell, outside the demo's
# environment: a demo project is made in a directory whose path holds a quote,
# scripts/demo_next.sh prints the lines, and each runs under `env -i bash -c`
# from another directory.
#   demo_lines.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
src=$(cd "${2:?source dir}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

demo="$work/it's a demo"
demo=${demo// /_}
bash "$src/tests/docs/make_demo.sh" "$build" "$demo" || exit 1
bash "$src/scripts/demo_next.sh" "$demo" "$build/bin" >"$work/lines" || exit 1
[ "$(wc -l <"$work/lines")" -eq 2 ] || fail "two lines expected: $(cat "$work/lines")"
mkdir "$work/elsewhere"
n=0
while IFS= read -r line; do
  n=$((n + 1))
  (cd "$work/elsewhere" && env -i PATH=/usr/bin:/bin HOME="$work/elsewhere" bash -c "$line" </dev/null) >"$work/out$n" 2>&1
  rc=$?
  [ $rc -eq 0 ] || fail "line $n exits $rc: $line
$(tail -n 5 "$work/out$n")"
done <"$work/lines"

# What the lines did: the export (or the dump where tavexport is not built),
# and the query's rows.
if [ -x "$build/bin/tavexport" ]; then
  [ -s "$demo/roads.gpkg" ] && [ -s "$demo/roads.png" ] || fail "line 1 wrote no GeoPackage and picture"
else
  grep -q '^elements:' "$work/out1" || fail "line 1 printed no dump: $(head -n 3 "$work/out1")"
fi
grep -q '^at_c1f1 ' "$work/out2" || fail "line 2 listed no attribute table: $(head -n 5 "$work/out2")"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "the lines wrote into the current directory: $(ls -A "$work/elsewhere")"

[ $failures -eq 0 ] || exit 1
echo "the demo's closing lines run in a plain shell"
