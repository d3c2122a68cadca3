#!/usr/bin/env bash
# Export benchmark: tavexport on a load of N elements, beside ogr2ogr copying
# the same output design files into a GeoPackage without any join.
#
#   bench/tavexport/run.sh [BUILD_DIR]        (default: build)
#
# The load: a generated job of N line elements (BENCH_ELEMENTS, default
# 100,000), each with one feature linkage and an attribute record of 5 values,
# over 20 categories, loaded by featpost into a fresh SQLite project. Then
#   tavexport          the project to a GeoPackage (elements, attribute rows joined)
#   tavexport --png    the same and the picture of the load
#   ogr2ogr            every output design file appended into one GeoPackage layer
#   BENCH_OLD_TAVEXPORT=PATH  also that tavexport binary on the same project
#                             (an earlier build's, to compare)
# Wall time, processor time (user plus system) and peak memory (maximum
# resident set size) come from /usr/bin/time. Everything happens in a private
# temporary directory, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
bin="$build/bin"
n=${BENCH_ELEMENTS:-100000}
. bench/lib.sh

bench_built capturegen featpost tavproject zdbadmin
[ -x "$bin/tavexport" ] ||
  { echo "run.sh: $bin/tavexport is missing: build the native tree first (tavexport needs libgdal-dev)" >&2; exit 2; }
bench_tools ogr2ogr /usr/bin/time
bench_workdir tavexport
trap 'rm -rf "$work"' EXIT

echo "loading $n line elements (20 categories, 5 attribute values each) ..."
"$bin/capturegen" "$work/job" --elements "$n" --categories 20 --features 2 --attributes 5 \
  --mix lines --seed 1 --schema bench --project "$work/project" >/dev/null
"$bin/tavproject" create "$work/project" --schema bench >/dev/null
"$bin/capturegen" --sql "$work/job/capture.tbl" | "$bin/zdbadmin" sql bench >/dev/null
"$bin/featpost" "$work/job/job.txt" >"$work/featpost.out" 2>&1 </dev/null || {
  echo "run.sh: featpost did not complete the load:" >&2; tail -n 20 "$work/featpost.out" >&2; exit 1; }

measure export "$bin/tavexport" "$work/project" "$work/export.gpkg"
old=${BENCH_OLD_TAVEXPORT:-}
if [ -n "$old" ]; then measure old "$old" "$work/project" "$work/old.gpkg"; fi
measure picture "$bin/tavexport" "$work/project" "$work/picture.gpkg" --png "$work/picture.png"
exported=$(sed -n 's/^.*: \([0-9]*\) elements in .*$/\1/p' "$work/export.out")
ogr_copy() {
  local first=1
  for f in "$work"/project/dgn/*.dgn; do
    if [ $first = 1 ]; then ogr2ogr -f GPKG "$work/ogr.gpkg" "$f" -nln elements; first=0
    else ogr2ogr -append "$work/ogr.gpkg" "$f" -nln elements; fi
  done
}
export -f ogr_copy
export work
measure ogr2ogr bash -c ogr_copy

echo
echo "tavexport wrote $exported elements"
printf '%-40s %10s %10s %14s\n' "run" "wall (s)" "cpu (s)" "peak (KB)"
printf '%-40s %10s %10s %14s\n' "tavexport, $n elements" "$(field export 1)" "$(cpu export)" "$(field export 2)"
if [ -n "$old" ]; then
  printf '%-40s %10s %10s %14s\n' "$old, $n elements" "$(field old 1)" "$(cpu old)" "$(field old 2)"
fi
printf '%-40s %10s %10s %14s\n' "tavexport --png, $n elements" "$(field picture 1)" "$(cpu picture)" "$(field picture 2)"
printf '%-40s %10s %10s %14s\n' "ogr2ogr -f GPKG (no join), $n elements" "$(field ogr2ogr 1)" "$(cpu ogr2ogr)" \
  "$(field ogr2ogr 2)"
awk -v e="$(field export 1)" -v n="$exported" 'BEGIN { if (e > 0) printf "tavexport: %.0f elements a second\n", n / e }'
awk -v e="$(field export 1)" -v o="$(field ogr2ogr 1)" \
  'BEGIN { if (o > 0) printf "tavexport wall time / ogr2ogr wall time: %.2f\n", e / o }'
