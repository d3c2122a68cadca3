#!/usr/bin/env bash
# Makes the demo's project in a directory of its own, as `make demo` does:
#   make_demo.sh BUILD_DIR DEMO_DIR
# DEMO_DIR gets its own registry stand-in (registry/) and ZDB product
# directory (zdb/), the project roads/ on the schema roads, and the generated
# job job/ (capture.tbl, capture.dgn, capture.att/.ptr, seed.dgn, job.txt,
# plan.txt), loaded once. Prints nothing unless a step fails.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
demo=${2:?demo dir}
mkdir -p "$demo/zdb"
demo=$(cd "$demo" && pwd)
export TAV_REGISTRY_ROOT="$demo/registry" ZDB_HOME="$demo/zdb"
unset CALLEDBYGUI TESSBULK_TEMP_DIR temp TAVSQL ACTIVEPROJECT TAVPRJFILE SCHEMAPWD TAVPRD || true
log="$demo/make_demo.log"
run() { "$@" >>"$log" 2>&1 </dev/null || { echo "make_demo: $* failed:" >&2; tail -n 20 "$log" >&2; exit 1; }; }
run "$build/bin/tavproject" create "$demo/roads" --schema roads
run "$build/bin/capturegen" "$demo/job" --mix map --elements 2000 --categories 6 --seed 1 --schema roads --project "$demo/roads"
run "$build/bin/tblx2tav" "$demo/job/capture.tbl" roads "$build"
run "$build/bin/featpost" "$demo/job/job.txt"
