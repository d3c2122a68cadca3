#!/usr/bin/env bash
# Builds what the demo runs (always the incremental build, so an edited source
# is never shown stale) and walks through the main job: a new TAV project, its
# schema filled from a generated feature table with tblx2tav, featpost loading
# a generated design file, what the load left behind (category index, an output
# file, attribute rows, catalog numbers), and tav2tblx writing the project's
# vocabulary back out as a feature table, and tavexport
# writing the load as a GeoPackage with a picture of it.
# Everything the demo makes lives in build/demo (its own registry and ZDB
# product directory), so it can be run again and leaves the user's setup alone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ ! -f build/CMakeCache.txt ]; then
  bash scripts/deps.sh
  cmake -S . -B build -G Ninja >/dev/null
fi
cmake --build build -j "$(nproc)" --target featpost tavproject zdbadmin i9zdb6 i9xmsg2 capturegen dgndump tblx2tav tav2tblx ftdump
# tavexport (built everywhere; the check stays for trees configured before it was).
have_export=0
if cmake --build build --target help | grep '^tavexport:' >/dev/null; then
  cmake --build build -j "$(nproc)" --target tavexport
  have_export=1
fi
bin="$root/build/bin"
demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo/zdb"
export TAV_REGISTRY_ROOT="$demo/registry"
export ZDB_HOME="$demo/zdb"
unset CALLEDBYGUI TESSBULK_TEMP_DIR temp TAVSQL ACTIVEPROJECT TAVPRJFILE SCHEMAPWD || true

step() { printf '\n\033[1m$ %s\033[0m\n' "$*"; }

step featpost -h
"$bin/featpost" -h || echo "(exit code $?)"

step tavproject create "$demo/roads" --schema roads
"$bin/tavproject" create "$demo/roads" --schema roads

step capturegen "$demo/job" --mix map --elements 2000 --categories 6 --seed 1 --schema roads --project "$demo/roads"
"$bin/capturegen" "$demo/job" --mix map --elements 2000 --categories 6 --seed 1 --schema roads --project "$demo/roads"
step cat "$demo/job/job.txt"
cat "$demo/job/job.txt"

# Categories, features and attribute tables of the generated table.
step tblx2tav "$demo/job/capture.tbl" roads "$root/build" "| tail -n 4"
"$bin/tblx2tav" "$demo/job/capture.tbl" roads "$root/build" | tail -n 4

step zdbadmin sql roads "select tablename, entitynum, nextocc from mscatalog"
"$bin/zdbadmin" sql roads "select tablename, entitynum, nextocc from mscatalog"

step featpost "$demo/job/job.txt"
loaded=1
"$bin/featpost" "$demo/job/job.txt" </dev/null || { echo "(exit code $?)"; loaded=0; }

step ls "$demo/roads/dgn"
ls -l "$demo/roads/dgn"

if [ -f "$demo/roads/dgn/capture.idx" ]; then
  step cat "$demo/roads/dgn/capture.idx"
  cat "$demo/roads/dgn/capture.idx"
fi

# Output file 1 holds the first category met in the design file.
if [ -f "$demo/roads/dgn/captu1.dgn" ]; then
  step dgndump "$demo/roads/dgn/captu1.dgn" "(first elements and the summary)"
  "$bin/dgndump" "$demo/roads/dgn/captu1.dgn" | sed -n '3,8p'
  echo "    ..."
  "$bin/dgndump" "$demo/roads/dgn/captu1.dgn" | sed -n '/^elements:/,$p' 
fi

# Attribute rows per table, and the numbers the catalog hands out next.
counts=$(awk -v q="'" '$1 == "feature" && $6 != "-" {
    printf "%sselect %s%s%s as tablename, count(*) as row_count from %s", sep, q, $6, q, $6; sep = " union all " }' \
  "$demo/job/plan.txt")
step zdbadmin sql roads "select ... count(*) from each attribute table"
"$bin/zdbadmin" sql roads "$counts"

step zdbadmin sql roads "select tablename, nextocc from mscatalog where tabletype = 16"
"$bin/zdbadmin" sql roads "select tablename, nextocc from mscatalog where tabletype = 16"

# The project's vocabulary written back as a feature table, beside the original.
step tav2tblx roads "$demo/roads.tbl" "$root/build" "| tail -n 2"
"$bin/tav2tblx" roads "$demo/roads.tbl" "$root/build" | tail -n 2
for t in "$demo/job/capture.tbl" "$demo/roads.tbl"; do
  step ftdump "$t" "| head -n 12"
  "$bin/ftdump" "$t" >"$demo/ftdump.txt"
  head -n 12 "$demo/ftdump.txt"
done

if [ $loaded = 0 ]; then
  echo
  echo "featpost did not load the job (see its message above); the tables stay empty."
fi

# The load as a GeoPackage (a layer per feature code) and a picture of it.
if [ $loaded = 1 ] && [ $have_export = 1 ]; then
  step tavexport "$demo/roads" "$demo/roads.gpkg" --png "$demo/roads.png"
  "$bin/tavexport" "$demo/roads" "$demo/roads.gpkg" --png "$demo/roads.png"
  echo
  echo "The load is exported to $demo/roads.gpkg (open it in a GIS, or: ogrinfo $demo/roads.gpkg)"
  echo "and drawn in $demo/roads.png."
elif [ $have_export = 0 ]; then
  echo
  echo "tavexport is not built here (GDAL's libgdal-dev is missing): no GeoPackage or picture of the load."
fi

# Two lines that work pasted into any shell, to go on with the demo's project.
echo
echo "To go on with the demo's project from any shell, paste:"
bash "$root/scripts/demo_next.sh" "$demo" "$bin" | sed 's/^/  /'
echo "More commands to try: docs/README.md (Running the examples) and a page per tool in docs/."
