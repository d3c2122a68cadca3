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
# Both at SMALL and LARGE elements (BENCH_SMALL, default 100,000; BENCH_LARGE,
# default 1,000,000, 0 skips it), each run BENCH_RUNS times (default 3) and
# its fastest run kept: a busy machine makes single runs vary by up to 2x.
# BENCH_HUGE (default 0: skipped; 10000000 for the long run) loads that many
# elements once more with featpost and compares its time and peak memory
# with the LARGE load's (the cost per element stays flat, memory too).
# BENCH_STATEMENTS=1 also loads SMALL with the rows sent as statement texts
# (TAV_BOUND_ROWS=0), for comparing with the bound rows.
# Wall time and peak memory (maximum resident set size) of each run come from
# /usr/bin/time (with the processor time, user plus system, which a busy
# machine disturbs less than the wall time). Everything happens in a private
# temporary directory, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
bin="$build/bin"
small=${BENCH_SMALL:-100000}
large=${BENCH_LARGE:-1000000}
huge=${BENCH_HUGE:-0}
runs=${BENCH_RUNS:-3}
statements=${BENCH_STATEMENTS:-0}
. bench/lib.sh

bench_built capturegen featpost tavproject zdbadmin
bench_tools ogr2ogr /usr/bin/time
bench_workdir featpost
trap 'rm -rf "$work"' EXIT

# keep_fastest LABEL RUN: the run's figures become LABEL's when it is the
# fastest so far (wall time).
keep_fastest() {
  local label=$1 run=$2
  if [ ! -f "$work/$label.time" ] || awk -v a="$(field "$run" 1)" -v b="$(field "$label" 1)" 'BEGIN { exit !(a < b) }'; then
    cp "$work/$run.time" "$work/$label.time"
  fi
}

# featpost_runs N LABEL [ENV...]: the job of N elements generated once, then
# loaded $runs times into a fresh project each time; the fastest is LABEL's.
featpost_runs() {
  local n=$1 label=$2 r
  shift 2
  "$bin/capturegen" "$work/$label" --elements "$n" --categories 20 --features 2 --attributes 5 \
    --mix lines --seed 1 --schema "$label" --project "$work/$label-project" >/dev/null
  for r in $(seq "$runs"); do
    rm -rf "${work:?}/$label-project" "$work/$label-project.prj" "$work/zdb" "$work/registry"
    mkdir -p "$work/zdb"
    "$bin/tavproject" create "$work/$label-project" --schema "$label" >/dev/null
    "$bin/capturegen" --sql "$work/$label/capture.tbl" | "$bin/zdbadmin" sql "$label" >/dev/null
    measure "$label-$r" env "$@" "$bin/featpost" "$work/$label/job.txt"
    grep -q "Operation completed" "$work/$label-$r.out" || {
      echo "run.sh: featpost did not complete the load:" >&2; cat "$work/$label-$r.out" "$work/$label-$r.err" >&2
      exit 1; }
    keep_fastest "$label" "$label-$r"
  done
  rm -rf "${work:?}/$label" "${work:?}/$label-project" "$work/$label-project.prj"
}

# ogr_runs N LABEL: a design file of N line elements written by ogr2ogr, then
# copied to SQLite $runs times; the fastest is LABEL's.
ogr_runs() {
  local n=$1 label=$2 r
  bench_ogr_lines "$n" "$work/lines.dgn"
  for r in $(seq "$runs"); do
    rm -f "$work/lines.sqlite"
    measure "$label-$r" ogr2ogr -f SQLite "$work/lines.sqlite" "$work/lines.dgn"
    keep_fastest "$label" "$label-$r"
  done
  rm -f "$work/lines.sqlite" "$work/lines.dgn" "$work/lines.csv"
}

sizes=("$small")
[ "$large" != 0 ] && sizes+=("$large")
for n in "${sizes[@]}"; do
  echo "featpost: $n line elements, 20 categories, 5 attribute values each, fastest of $runs"
  featpost_runs "$n" "featpost_$n"
  echo "ogr2ogr -f SQLite: $n line elements written by ogr2ogr, fastest of $runs"
  ogr_runs "$n" "ogr2ogr_$n"
done
if [ "$statements" = 1 ]; then
  echo "featpost, rows as statement texts: $small line elements, fastest of $runs"
  featpost_runs "$small" "statements_$small" TAV_BOUND_ROWS=0
fi
if [ "$huge" != 0 ]; then
  echo "featpost: $huge line elements, once"
  runs=1 featpost_runs "$huge" "featpost_$huge"
fi

row() { printf '%-44s %10s %10s %14s\n' "$1" "$(field "$2" 1)" "$(cpu "$2")" "$(field "$2" 2)"; }
ratio() { awk -v a="$2" -v b="$3" -v t="$1" 'BEGIN { if (b > 0) printf "%-58s %6.2f\n", t, a / b }'; }
echo
printf '%-44s %10s %10s %14s\n' "run (fastest of $runs)" "wall (s)" "cpu (s)" "peak (KB)"
for n in "${sizes[@]}"; do
  row "featpost, $n elements" "featpost_$n"
  row "ogr2ogr -f SQLite, $n elements" "ogr2ogr_$n"
done
[ "$statements" = 1 ] && row "featpost, statement texts, $small elements" "statements_$small"
[ "$huge" != 0 ] && row "featpost, $huge elements (one run)" "featpost_$huge"
echo
for n in "${sizes[@]}"; do
  ratio "featpost / ogr2ogr wall time, $n elements" "$(field "featpost_$n" 1)" "$(field "ogr2ogr_$n" 1)"
  ratio "featpost / ogr2ogr processor time, $n elements" "$(cpu "featpost_$n")" "$(cpu "ogr2ogr_$n")"
done
if [ "$statements" = 1 ]; then
  ratio "bound rows / statement texts wall time, $small elements" "$(field "featpost_$small" 1)" \
    "$(field "statements_$small" 1)"
  ratio "bound rows / statement texts processor time, $small elements" "$(cpu "featpost_$small")" \
    "$(cpu "statements_$small")"
fi
if [ "$large" != 0 ]; then
  ratio "featpost wall time, $large / $small elements" "$(field "featpost_$large" 1)" "$(field "featpost_$small" 1)"
  ratio "featpost peak memory, $large / $small elements" "$(field "featpost_$large" 2)" "$(field "featpost_$small" 2)"
fi
if [ "$huge" != 0 ] && [ "$large" != 0 ]; then
  ratio "featpost wall time, $huge / $large elements" "$(field "featpost_$huge" 1)" "$(field "featpost_$large" 1)"
  ratio "featpost peak memory, $huge / $large elements" "$(field "featpost_$huge" 2)" "$(field "featpost_$large" 2)"
fi
