#!/usr/bin/env bash
# Client benchmark on PostgreSQL: 100,000 inserts in one transaction through the
# ZDB client on a schema bound to a server, against the same through libpq
# directly, side by side in one run (see bench_zdb_pg.cpp for what each run does).
#
#   bench/zdb_pg/run.sh [BUILD_DIR]        (default: build)
#
# The server: the one TAV_TEST_PG_URI and TAV_TEST_PG_PASSWORD name, else a
# throwaway cluster started for the run (scripts/pg_cluster.sh) and stopped at
# its end. BENCH_ROWS (default 100000) and BENCH_ROUNDS (default 1, the best
# round is kept) change the run. The client's schema and product directory live
# in a private temporary directory, removed at the end with the server schema.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
bin="$build/bin"
rows=${BENCH_ROWS:-100000}
rounds=${BENCH_ROUNDS:-1}

for p in zdb_pg_bench zdbadmin; do
  [ -x "$bin/$p" ] || { echo "run.sh: $bin/$p is missing: build the native tree (with libpq) first" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zdb-pg-bench-XXXXXX")
started=0
schema=""
cleanup() {
  if [ -n "$schema" ]; then
    SCHEMAPWD="$TAV_TEST_PG_PASSWORD" "$bin/zdbadmin" drop "$schema" --yes >/dev/null 2>&1 || true
  fi
  [ $started -eq 0 ] || bash scripts/pg_cluster.sh stop "$work/cluster" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

if [ -z "${TAV_TEST_PG_URI:-}" ] || [ -z "${TAV_TEST_PG_PASSWORD:-}" ]; then
  env_lines=$(bash scripts/pg_cluster.sh start "$work/cluster")
  started=1
  eval "$env_lines"
fi

mkdir -p "$work/zdb"
export TAV_REGISTRY_ROOT="$work/registry" ZDB_HOME="$work/zdb"
unset TAVSQL SCHEMAPWD || true
schema="bench$$"
# The schema's password is the server role's: zdbadmin takes it from SCHEMAPWD.
SCHEMAPWD="$TAV_TEST_PG_PASSWORD" "$bin/zdbadmin" create "$schema" --server "$TAV_TEST_PG_URI" </dev/null \
  >"$work/create.out" 2>&1 || {
  cat "$work/create.out" >&2; schema=""; echo "run.sh: cannot create the schema on the server" >&2; exit 1; }

"$bin/zdb_pg_bench" "$schema" "$rows" "$rounds"
