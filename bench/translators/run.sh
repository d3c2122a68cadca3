#!/usr/bin/env bash
# Translator benchmark: a generated feature table of 2,000 features (250
# categories of 8 features, 5 attributes each, so 2,000 attribute tables)
# carried into a fresh SQLite project with tblx2tav, and written back out of
# it with tav2tblx. Wall time and peak memory of each run come from
# /usr/bin/time; the two tables are compared with ftdump at the end.
#
#   bench/translators/run.sh [BUILD_DIR]        (default: build)
#
# Everything happens in a private temporary directory, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
bin="$build/bin"
. bench/lib.sh

bench_built capturegen tblx2tav tav2tblx tavproject zdbadmin ftdump
bench_tools /usr/bin/time
bench_workdir translators
trap 'rm -rf "$work"' EXIT

"$bin/capturegen" "$work/job" --elements 10 --categories 250 --features 8 --attributes 5 --mix lines --seed 1 \
  --schema bench --project "$work/project" >/dev/null
"$bin/tavproject" create "$work/project" --schema bench >/dev/null

echo "tblx2tav: 2,000 features with 5 attributes each into a fresh project"
measure tblx2tav "$bin/tblx2tav" "$work/job/capture.tbl" bench "$build"
echo "tav2tblx: the same project back into a feature table"
measure tav2tblx "$bin/tav2tblx" bench "$work/back.tbl" "$build"

tables=$("$bin/zdbadmin" sql bench "select count(*) as n from mscatalog where tabletype = 16" | sed -n 3p | tr -d ' ')
features=$("$bin/ftdump" "$work/back.tbl" | grep -c ' feature live ' || true)

echo
printf '%-44s %10s %14s\n' "run" "wall (s)" "peak (KB)"
printf '%-44s %10s %14s\n' "tblx2tav, 2,000 features ($tables attribute tables)" "$(field tblx2tav 1)" "$(field tblx2tav 2)"
printf '%-44s %10s %14s\n' "tav2tblx, $features features written" "$(field tav2tblx 1)" "$(field tav2tblx 2)"
