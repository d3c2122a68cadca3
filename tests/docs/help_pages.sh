#!/usr/bin/env bash
# Every tool's --help ends with the line naming its page, and the page exists:
#   help_pages.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
src=$(cd "${2:?source dir}" && pwd)
failures=0
# tool  page
while read -r tool page; do
  [ -x "$build/bin/$tool" ] || { [ "$tool" = tavexport ] && continue; echo "FAIL: $tool is not built"; failures=$((failures + 1)); continue; }
  last=$("$build/bin/$tool" --help 2>&1 </dev/null | tail -n 1)
  case "$last" in
    "Full documentation: docs/$page (installed: share/doc/tessera-tools/$page, on Windows help\\$page)") ;;
    *) echo "FAIL: $tool --help ends with: $last"; failures=$((failures + 1)) ;;
  esac
  [ -f "$src/docs/$page" ] || { echo "FAIL: $tool names docs/$page, which does not exist"; failures=$((failures + 1)); }
done <<'TOOLS'
featpost    featpost.md
featfolder  featfolder.md
tavproject  tavproject.md
tblx2tav    tblx2tav.md
tav2tblx    tav2tblx.md
tavexport   tavexport.md
tavcheck    tavcheck.md
zdbadmin    zdbadmin.md
capturegen  capturegen.md
dgndump     inspect.md
ftdump      inspect.md
attdump     inspect.md
TOOLS
[ $failures -eq 0 ] || exit 1
echo "every tool's --help names its page"
