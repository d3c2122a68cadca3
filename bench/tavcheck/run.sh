#!/usr/bin/env bash
# Check benchmark: tavcheck against the load it checks, in one run.
#
#   bench/tavcheck/run.sh [BUILD_DIR]        (default: build)
#
# A generated job of N line elements (BENCH_ELEMENTS, default 1,000,000), each
# with one feature linkage and an attribute record of 5 values, over 20
# categories, is loaded by featpost into a fresh SQLite project (tavproject
# create, schema filled from the job's table); then tavcheck reads the whole
# project (every output file, every attribute row) and must find it whole.
# Wall and processor times and peak memories of both come from /usr/bin/time;
# the last line is the check's wall time over the load's.
# Everything happens in a private temporary directory, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
bin="$build/bin"
elements=${BENCH_ELEMENTS:-1000000}
. bench/lib.sh

bench_built capturegen featpost tavproject zdbadmin tavcheck
bench_tools /usr/bin/time
bench_workdir tavcheck
trap 'rm -rf "$work"' EXIT

echo "featpost: $elements line elements, 20 categories, 5 attribute values each; then tavcheck"
"$bin/capturegen" "$work/job" --elements "$elements" --categories 20 --features 2 --attributes 5 \
  --mix lines --seed 1 --schema bench --project "$work/project" >/dev/null
"$bin/tavproject" create "$work/project" --schema bench >/dev/null
"$bin/capturegen" --sql "$work/job/capture.tbl" | "$bin/zdbadmin" sql bench >/dev/null
measure load "$bin/featpost" "$work/job/job.txt"
grep -q "Operation completed" "$work/load.out" || {
  echo "run.sh: featpost did not complete the load:" >&2; cat "$work/load.out" "$work/load.err" >&2; exit 1; }
measure check "$bin/tavcheck" "$work/project"
head -n 1 "$work/check.out" | grep -q ": whole$" || {
  echo "run.sh: tavcheck did not find the project whole:" >&2; head -n 20 "$work/check.out" >&2; exit 1; }

echo
printf '%-34s %10s %10s %14s\n' "run" "wall (s)" "cpu (s)" "peak (KB)"
printf '%-34s %10s %10s %14s\n' "featpost, $elements elements" "$(field load 1)" "$(cpu load)" "$(field load 2)"
printf '%-34s %10s %10s %14s\n' "tavcheck of that project" "$(field check 1)" "$(cpu check)" "$(field check 2)"
tail -n 1 "$work/check.out"
awk -v c="$(field check 1)" -v l="$(field load 1)" \
  'BEGIN { if (l > 0) printf "check time / load time: %.2f\n", c / l }'
