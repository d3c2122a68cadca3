#!/usr/bin/env bash
# Builds the native tree and walks through what the tools do today: featpost's
# job checks, a new TAV project with its catalog, and a look into a design file.
# Everything the demo makes lives in build/demo (its own registry and ZDB
# product directory), so it can be run again and leaves the user's setup alone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ ! -x build/bin/featpost ] || [ ! -x build/bin/tavproject ]; then
  bash scripts/deps.sh
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build -j "$(nproc)"
fi
bin="$root/build/bin"
demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo/zdb"
export TAV_REGISTRY_ROOT="$demo/registry"
export ZDB_HOME="$demo/zdb"

step() { printf '\n\033[1m$ %s\033[0m\n' "$*"; }

step featpost -h
"$bin/featpost" -h || echo "(exit code $?)"

step tavproject create "$demo/roads" --schema roads
"$bin/tavproject" create "$demo/roads" --schema roads

step tavproject show "$demo/roads"
"$bin/tavproject" show "$demo/roads"

step zdbadmin sql roads "select tablename, entitynum, nextocc from mscatalog"
"$bin/zdbadmin" sql roads "select tablename, entitynum, nextocc from mscatalog"

# A job whose design file is missing: featpost names it and stops with code 30.
printf '%s\n' "$demo/roads/dgn/missing.dgn" "$demo/none.tbl" 0 "$demo/seed.dgn" \
  roads "$demo/roads" "$root/build" > "$demo/job.txt"
step featpost "$demo/job.txt"
"$bin/featpost" "$demo/job.txt" || echo "(exit code $?)"

seed=/usr/share/gdal/seed_2d.dgn
if [ -f "$seed" ]; then
  step dgndump "$seed"
  "$bin/dgndump" "$seed" | tail -n 12
fi
