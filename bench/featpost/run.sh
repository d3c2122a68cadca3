#!/usr/bin/env bash
# Load benchmark: featpost against ogr2ogr, side by side in one run.
#
#   bench/featpost/run.sh [BUILD_DIR]        (default: build)
#
# featpost: a generated job of N line elements, each with one feature linkage
# and an attribute record of 5 values, over 20 categories, loaded into a fresh
# SQLite project (tavproject create, schema filled from the job's table).
# ogr2ogr: a design file of N line elements that ogr2ogr itself wrote, copied
# with `ogr2ogr -f SQLite` into a new SQLite database.
# Wall time and peak memory (maximum resident set size) of each run come from
# /usr/bin/time (with the processor time, user plus system, which a busy
# machine disturbs less than the wall time). N is 100,000 for the comparison; featpost's peak memory is
# also taken for LARGE elements (BENCH_LARGE, default 1,000,000; 0 skips it).
# Everything happens in a private temporary directory, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
bin="$build/bin"
small=${BENCH_SMALL:-100000}
large=${BENCH_LARGE:-1000000}
. bench/lib.sh

bench_built capturegen featpost tavproject zdbadmin
bench_tools ogr2ogr /usr/bin/time
bench_workdir featpost
trap 'rm -rf "$work"' EXIT

# featpost on a generated job of $1 elements; label $2.
featpost_run() {
  local n=$1 label=$2
  "$bin/capturegen" "$work/$label" --elements "$n" --categories 20 --features 2 --attributes 5 \
    --mix lines --seed 1 --schema "$label" --project "$work/$label-project" >/dev/null
  "$bin/tavproject" create "$work/$label-project" --schema "$label" >/dev/null
  "$bin/capturegen" --sql "$work/$label/capture.tbl" | "$bin/zdbadmin" sql "$label" >/dev/null
  measure "$label" "$bin/featpost" "$work/$label/job.txt"
  grep -q "Operation completed" "$work/$label.out" || {
    echo "run.sh: featpost did not complete the load:" >&2; cat "$work/$label.out" "$work/$label.err" >&2; exit 1; }
  rm -rf "${work:?}/$label" "${work:?}/$label-project"
}

# A design file of $1 line elements written by ogr2ogr, then copied to SQLite.
ogr_run() {
  local n=$1
  bench_ogr_lines "$n" "$work/lines.dgn"
  measure ogr2ogr ogr2ogr -f SQLite "$work/lines.sqlite" "$work/lines.dgn"
}


echo "featpost: $small line elements, 20 categories, 5 attribute values each"
featpost_run "$small" small
echo "ogr2ogr -f SQLite: $small line elements written by ogr2ogr"
ogr_run "$small"
if [ "$large" != 0 ]; then
  echo "featpost: $large line elements (peak memory)"
  featpost_run "$large" large
fi

echo
printf '%-34s %10s %10s %14s\n' "run" "wall (s)" "cpu (s)" "peak (KB)"
printf '%-34s %10s %10s %14s\n' "featpost, $small elements" "$(field small 1)" "$(cpu small)" "$(field small 2)"
printf '%-34s %10s %10s %14s\n' "ogr2ogr -f SQLite, $small elements" "$(field ogr2ogr 1)" "$(cpu ogr2ogr)" \
  "$(field ogr2ogr 2)"
if [ "$large" != 0 ]; then
  printf '%-34s %10s %10s %14s\n' "featpost, $large elements" "$(field large 1)" "$(cpu large)" "$(field large 2)"
fi
awk -v f="$(field small 1)" -v o="$(field ogr2ogr 1)" \
  'BEGIN { if (o > 0) printf "featpost wall time / ogr2ogr wall time: %.2f\n", f / o }'
awk -v f="$(cpu small)" -v o="$(cpu ogr2ogr)" \
  'BEGIN { if (o > 0) printf "featpost processor time / ogr2ogr processor time: %.2f\n", f / o }'
if [ "$large" != 0 ]; then
  awk -v s="$(field small 2)" -v l="$(field large 2)" \
    'BEGIN { if (s > 0) printf "featpost peak memory, large / small: %.2f\n", l / s }'
fi
