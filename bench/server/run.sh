#!/usr/bin/env bash
# Server benchmark: featpost and the translators on an SQLite project, on a
# PostgreSQL project reached directly, and on one reached through a proxy
# that holds every piece of data back 1 ms in each direction (2 ms a round
# trip, an ordinary office network); beside them `ogr2ogr -f PostgreSQL`
# copying a design file of the same element count into the same server.
# All side by side in one run, on a throwaway cluster (scripts/pg_cluster.sh).
#
#   bench/server/run.sh [BUILD_DIR]        (default: build)
#
# BENCH_ELEMENTS (default 100,000): elements of the featpost and ogr2ogr runs;
# BENCH_PROXY_ELEMENTS (default 20,000): elements of the extra run through the
# proxy; BENCH_FEATURES (2,000) and BENCH_PROXY_FEATURES (300): features of
# the translator runs. Wall time from /usr/bin/time; the proxy also counts
# the round trips of each run through it.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd)
bin="$build/bin"
elements=${BENCH_ELEMENTS:-100000}
proxy_elements=${BENCH_PROXY_ELEMENTS:-20000}
features=${BENCH_FEATURES:-2000}
proxy_features=${BENCH_PROXY_FEATURES:-300}

. bench/lib.sh

bench_built capturegen featpost tavproject zdbadmin tblx2tav tav2tblx latency_proxy
bench_tools ogr2ogr /usr/bin/time
bench_workdir server
proxy_pid=
cleanup() {
  [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null || true
  bench_pg_stop
  rm -rf "$work"
}
trap cleanup EXIT

bench_pg_cluster

# The proxy: 1 ms each way; it prints its port, and its round trips when its input ends.
mkfifo "$work/proxy.in"
"$bin/latency_proxy" "${hostport%:*}" "${hostport##*:}" 1 <"$work/proxy.in" >"$work/proxy.out" &
proxy_pid=$!
exec 3>"$work/proxy.in"
for _ in $(seq 50); do [ -s "$work/proxy.out" ] && break; sleep 0.1; done
proxy_port=$(head -n 1 "$work/proxy.out")
[ -n "$proxy_port" ] || { echo "run.sh: the proxy did not start" >&2; exit 1; }
via="postgresql://${direct#postgresql://}"
via="${via%%@*}@127.0.0.1:$proxy_port/${direct##*/}"

wall() { field "$1" 1; }

# project LABEL URI: a project whose schema LABEL lives in SQLite (URI empty) or on the server.
project() {
  local label=$1 uri=$2
  if [ -z "$uri" ]; then
    "$bin/tavproject" create "$work/$label-project" --schema "$label" >/dev/null
  else
    "$bin/tavproject" create "$work/$label-project" --schema "$label" --server "$uri" >/dev/null
  fi
}

# featpost_run LABEL ELEMENTS URI
featpost_run() {
  local label=$1 n=$2 uri=$3
  project "$label" "$uri"
  "$bin/capturegen" "$work/$label" --elements "$n" --categories 20 --features 2 --attributes 5 \
    --mix lines --seed 1 --schema "$label" --project "$work/$label-project" >/dev/null
  "$bin/capturegen" --sql "$work/$label/capture.tbl" | "$bin/zdbadmin" sql "$label" >/dev/null
  measure "$label" "$bin/featpost" "$work/$label/job.txt"
  grep -q "Operation completed" "$work/$label.out" || {
    echo "run.sh: featpost did not complete $label:" >&2; cat "$work/$label.out" >&2; exit 1; }
}

# translators_run LABEL FEATURES URI: tblx2tav into a fresh project, tav2tblx back.
translators_run() {
  local label=$1 n=$2 uri=$3
  project "$label" "$uri"
  "$bin/capturegen" "$work/$label" --elements 10 --categories $((n / 8)) --features 8 --attributes 5 \
    --mix lines --seed 1 --schema "$label" --project "$work/$label-project" >/dev/null
  measure "$label-in" "$bin/tblx2tav" "$work/$label/capture.tbl" "$label" "$build"
  measure "$label-out" "$bin/tav2tblx" "$label" "$work/$label-back.tbl" "$build"
}

# ogr2ogr -f PostgreSQL on a design file of $1 line elements that ogr2ogr wrote.
ogr_run() {
  local n=$1
  bench_ogr_lines "$n" "$work/lines.dgn"
  measure ogr2ogr ogr2ogr -f PostgreSQL \
    "PG:host=${hostport%:*} port=${hostport##*:} dbname=${direct##*/} user=tav" "$work/lines.dgn" -nln bench_lines
}

echo "featpost: $elements line elements (SQLite, server, server through the proxy), ogr2ogr -f PostgreSQL"
featpost_run fp_sqlite "$elements" ""
featpost_run fp_server "$elements" "$direct"
featpost_run fp_proxy "$elements" "$via"
featpost_run fp_proxy_small "$proxy_elements" "$via"
ogr_run "$elements"
echo "translators: $features features (SQLite, server), $proxy_features through the proxy"
translators_run tr_sqlite "$features" ""
translators_run tr_server "$features" "$direct"
translators_run tr_proxy "$proxy_features" "$via"
exec 3>&-
wait "$proxy_pid" || true
proxy_pid=

echo
printf '%-58s %10s\n' "run" "wall (s)"
printf '%-58s %10s\n' "featpost, $elements elements, SQLite" "$(wall fp_sqlite)"
printf '%-58s %10s\n' "featpost, $elements elements, server" "$(wall fp_server)"
printf '%-58s %10s\n' "featpost, $elements elements, server, 1 ms each way" "$(wall fp_proxy)"
printf '%-58s %10s\n' "featpost, $proxy_elements elements, server, 1 ms each way" "$(wall fp_proxy_small)"
printf '%-58s %10s\n' "ogr2ogr -f PostgreSQL, $elements elements, server" "$(wall ogr2ogr)"
printf '%-58s %10s\n' "tblx2tav, $features features, SQLite" "$(wall tr_sqlite-in)"
printf '%-58s %10s\n' "tblx2tav, $features features, server" "$(wall tr_server-in)"
printf '%-58s %10s\n' "tblx2tav, $proxy_features features, server, 1 ms each way" "$(wall tr_proxy-in)"
printf '%-58s %10s\n' "tav2tblx, $features features, SQLite" "$(wall tr_sqlite-out)"
printf '%-58s %10s\n' "tav2tblx, $features features, server" "$(wall tr_server-out)"
printf '%-58s %10s\n' "tav2tblx, $proxy_features features, server, 1 ms each way" "$(wall tr_proxy-out)"
awk -v s="$(wall fp_sqlite)" -v p="$(wall fp_server)" -v o="$(wall ogr2ogr)" 'BEGIN {
  if (s > 0) printf "featpost server / SQLite: %.2f\n", p / s;
  if (o > 0) printf "featpost server / ogr2ogr -f PostgreSQL: %.2f\n", p / o }'
tail -n 1 "$work/proxy.out"
