#!/usr/bin/env bash
# Prints the two command lines the demo ends with, for going on with its
# project in any shell: each one names every path absolutely and sets the
# demo's environment (its registry stand-in and ZDB product directory) inline,
# and every word that the shell would split or read is single-quoted.
#   demo_next.sh DEMO_DIR BIN_DIR
set -euo pipefail
demo=$(cd "${1:?demo dir}" && pwd)
bin=$(cd "${2:?bin dir}" && pwd)

# word TEXT: TEXT as one shell word (bare when it holds nothing special).
word() {
  if [[ $1 =~ ^[A-Za-z0-9_./,:+=%@-]+$ ]]; then
    printf '%s' "$1"
  else
    local q="'\\''"
    printf "'%s'" "${1//\'/$q}"
  fi
}
line() {
  local out="TAV_REGISTRY_ROOT=$(word "$demo/registry") ZDB_HOME=$(word "$demo/zdb")" a
  for a in "$@"; do out+=" $(word "$a")"; done
  printf '%s\n' "$out"
}

if [ -x "$bin/tavexport" ]; then
  line "$bin/tavexport" "$demo/roads" "$demo/roads.gpkg" --png "$demo/roads.png"
else
  line "$bin/dgndump" "$demo/roads/dgn/captu1.dgn"
fi
line "$bin/zdbadmin" sql roads "select tablename, nextocc from mscatalog where tabletype = 16 order by tablename"
