#!/usr/bin/env bash
# Folder benchmark: featfolder loading a folder of sheets into one project, on
# SQLite and on a PostgreSQL project with one and with two loads at once,
# beside a shell loop of `ogr2ogr -append` of the same sheets into one
# GeoPackage and into one PostgreSQL database. Each run starts on a fresh
# project (or file, or database schema) and is repeated; the minimum of the
# rounds counts. All side by side in one run, on a throwaway cluster
# (scripts/pg_cluster.sh).
#
#   bench/featfolder/run.sh [BUILD_DIR]        (default: build)
#
# BENCH_SHEETS (default 200) sheets of BENCH_ELEMENTS (default 2,000) line
# elements, each with one feature linkage and a 5-value attribute record;
# BENCH_ROUNDS (default 3) rounds of each run.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd)
bin="$build/bin"
sheets=${BENCH_SHEETS:-200}
elements=${BENCH_ELEMENTS:-2000}
rounds=${BENCH_ROUNDS:-3}

. bench/lib.sh

bench_built capturegen featpost featfolder tavproject zdbadmin
bench_tools ogr2ogr /usr/bin/time
bench_workdir featfolder
cleanup() {
  bench_pg_stop
  rm -rf "$work"
}
trap cleanup EXIT

bench_pg_cluster

# The sheets: one generated job per sheet (every seed gives the same feature
# table), each design file with its own attribute files beside it.
echo "generating $sheets sheets of $elements line elements"
mkdir -p "$work/sheets"
for i in $(seq 1 "$sheets"); do
  name=$(printf 'sheet_%03d' "$i")
  "$bin/capturegen" "$work/gen" --elements "$elements" --categories 20 --features 2 --attributes 5 \
    --mix lines --seed "$i" --name "$name" >/dev/null
  mv "$work/gen/$name.dgn" "$work/gen/$name.att" "$work/gen/$name.ptr" "$work/sheets/"
  if [ "$i" -eq 1 ]; then
    cp "$work/gen/$name.tbl" "$work/capture.tbl"
    cp "$work/gen/seed.dgn" "$work/seed.dgn"
  fi
  rm -rf "$work/gen"
done

# folder_run LABEL JOBS URI: a fresh project (schema LABEL, on the server when
# URI is given), its schema filled from the table, then featfolder timed.
folder_run() {
  local label=$1 jobs=$2 uri=$3
  if [ -z "$uri" ]; then
    "$bin/tavproject" create "$work/$label-project" --schema "$label" >/dev/null
  else
    "$bin/tavproject" create "$work/$label-project" --schema "$label" --server "$uri" >/dev/null
  fi
  "$bin/capturegen" --sql "$work/capture.tbl" | "$bin/zdbadmin" sql "$label" >/dev/null
  printf '%s\n' - "$work/capture.tbl" 0 "$work/seed.dgn" "$label" "$work/$label-project" "$build" >"$work/$label.job"
  measure "$label" "$bin/featfolder" -j "$jobs" "$work/$label.job" "$work/sheets"
  grep -q "$sheets sheets: $sheets loaded" "$work/$label.out" || {
    echo "run.sh: featfolder did not load every sheet ($label):" >&2; tail -n 5 "$work/$label.out" >&2; exit 1; }
  rm -rf "$work/$label-project"
}

# ogr_loop LABEL gpkg|pg: one ogr2ogr -append per sheet into one GeoPackage or one database schema.
ogr_loop() {
  local label=$1 kind=$2
  if [ "$kind" = gpkg ]; then
    rm -f "$work/$label.gpkg"
    cat >"$work/$label.sh" <<EOF
for f in "$work"/sheets/*.dgn; do ogr2ogr -append -f GPKG "$work/$label.gpkg" "\$f" -nln elements || exit 1; done
EOF
  else
    cat >"$work/$label.sh" <<EOF
for f in "$work"/sheets/*.dgn; do ogr2ogr -append -f PostgreSQL "$pg" "\$f" -nln $label || exit 1; done
EOF
  fi
  measure "$label" bash "$work/$label.sh"
}

min_of() {  # min_of LABEL: the least wall time of the rounds of LABEL
  local best= t r
  for r in $(seq 1 "$rounds"); do
    t=$(field "$1_$r" 1)
    best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  echo "$best"
}

for r in $(seq 1 "$rounds"); do
  echo "round $r of $rounds"
  folder_run "ff_sqlite_$r" 1 ""
  folder_run "ff_server1_$r" 1 "$direct"
  folder_run "ff_server2_$r" 2 "$direct"
  ogr_loop "ogr_gpkg_$r" gpkg
  ogr_loop "ogr_pg_$r" pg
done

s1=$(min_of ff_sqlite); p1=$(min_of ff_server1); p2=$(min_of ff_server2)
og=$(min_of ogr_gpkg); op=$(min_of ogr_pg)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
echo
echo "$sheets sheets of $elements elements, minimum of $rounds rounds (wall seconds)"
printf '%-52s %9s\n' "featfolder, SQLite project" "$s1"
printf '%-52s %9s\n' "featfolder -j 1, server project" "$p1"
printf '%-52s %9s\n' "featfolder -j 2, server project" "$p2"
printf '%-52s %9s\n' "ogr2ogr -append loop, one GeoPackage" "$og"
printf '%-52s %9s\n' "ogr2ogr -append loop, one PostgreSQL database" "$op"
echo
printf '%-52s %9s\n' "server -j 2 / -j 1 (target at most 0.60x)" "$(ratio "$p2" "$p1")"
printf '%-52s %9s\n' "featfolder SQLite / ogr2ogr GeoPackage loop" "$(ratio "$s1" "$og")"
printf '%-52s %9s\n' "featfolder -j 1 server / ogr2ogr PostgreSQL loop" "$(ratio "$p1" "$op")"
printf '%-52s %9s\n' "featfolder -j 2 server / ogr2ogr PostgreSQL loop" "$(ratio "$p2" "$op")"
