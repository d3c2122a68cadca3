#!/usr/bin/env bash
# The Linux installation and packages, end to end:
#   linux_install.sh BUILD_DIR
# 1. cmake --install into a temporary prefix: nothing installed names the build
#    or source tree; with both trees hidden (a private mount namespace puts an
#    empty file system over them, where the system allows one), the installed
#    tavproject, tblx2tav and featpost create a project and load the sample job,
#    finding the TESSERA directory and the client from their own location, with
#    no client registered; the prefix moved elsewhere still works.
# 2. cpack makes the .deb and the .tar.gz; the .deb is installed and removed with
#    dpkg when running as root (and the package is not installed already), else
#    unpacked with dpkg -x; its tools load the sample job; the tarball holds the
#    same files.
set -u
build=$(cd "${1:?build dir}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

failures=0
# The layers of a GeoPackage of the sample's load, each with its rows.
sample_layers=$(cat "$(dirname "$0")/sample_layers.txt")
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { if eval "$1"; then :; else fail "$2"; fi; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What the tools would otherwise take from the test's environment.
unset TAV_REGISTRY_ROOT ZDB_HOME TAVPRD ACTIVEPROJECT TAVPRJFILE SCHEMAPWD CALLEDBYGUI TAVSQL \
      TESSBULK_TEMP_DIR temp TAVTMP TAVINITSQLFILE MS_CATALOG XDG_CONFIG_HOME XDG_STATE_HOME

echo "== cmake --install into a temporary prefix"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log" 2>&1
rc=$?; check '[ $rc -eq 0 ]' "cmake --install ($(tail -n 3 "$work/install.log"))"
check '[ -x "$prefix/tessera/bin/featpost" ] && [ -x "$prefix/tessera/bin/featfolder" ] && [ -x "$prefix/zdb/bin/zdbadmin" ] && [ -f "$prefix/zdb/lib/libi9zdb6.so" ] && [ -f "$prefix/xmsg/lib/libi9xmsg2.so" ] && [ -f "$prefix/tessera/lib/libdlmshared.so" ]' \
  "the three products in their directories"
check '[ -f "$prefix/tessera/config/tav.prd" ] && [ -f "$prefix/tessera/config/bulkload.col" ] && [ -f "$prefix/tessera/seed/seed.dgn" ] && [ -f "$prefix/tessera/examples/job.txt" ]' \
  "configuration, seed and sample job"
# Every tool's --help ends by naming its page, which is installed.
help_pages_installed() {
  local t page
  for t in "$prefix"/tessera/bin/* "$prefix/zdb/bin/zdbadmin"; do
    page=$("$t" --help 2>/dev/null | tail -n 1 | sed -n 's|^Full documentation: docs/\([a-z0-9_]*\.md\) .*|\1|p')
    [ -n "$page" ] || { echo "$t: --help names no page"; return 1; }
    [ -f "$prefix/tessera/share/doc/tessera-tools/$page" ] || { echo "$t: $page is not installed"; return 1; }
  done
}
check 'help_pages_installed' "the documentation: each tool's page is installed where its --help says"
check 'grep -q "^tessera  *$prefix/tessera  *\"TESSERA Data Capture\"" "$prefix/tessera/config/tav.prd"' "tav.prd names the installed TESSERA directory"
named=$(grep -rl -e "$build" -e "$source_dir" "$prefix" 2>/dev/null)
check '[ -z "$named" ]' "installed files that name the build or source tree: $named"

# load_sample HOME_DIR: in examples/, a project with the sample's schema made,
# filled and loaded by the installed tools (the setup file's relative paths).
load_sample() {
  local tess="$1" h="$2"
  mkdir -p "$h"
  (
    export HOME="$h" TAV_REGISTRY_ROOT="$h/registry"
    cd "$tess/examples" || exit 1
    mkdir -p ../../lotmap-projects &&
      ../bin/tavproject create ../../lotmap-projects/sample --schema sample &&
      ../bin/tblx2tav sample.tbl sample .. &&
      ../bin/featpost job.txt </dev/null
  ) >"$h/load.out" 2>&1
}
loaded() {  # TESSERA_DIR: the outputs of the load are there, beside (not in) the product directory
  local p="$1/../lotmap-projects"
  [ -f "$p/sample.prj" ] && [ -f "$p/sample/dgn/sample.idx" ] && [ -f "$p/sample/dgn/sampl1.dgn" ]
}

echo "== the installed tools load the sample job, the build tree out of reach"
ns=()
if unshare -rm true 2>/dev/null; then ns=(unshare -rm); elif unshare -m true 2>/dev/null; then ns=(unshare -m); fi
if [ ${#ns[@]} -gt 0 ]; then
  export -f load_sample
  # A private mount namespace: empty file systems over the source and build trees.
  "${ns[@]}" bash -c '
    mount -t tmpfs none "$1" && { [ "${2#"$1"/}" != "$2" ] || mount -t tmpfs none "$2"; } || exit 99
    [ -z "$(ls -A "$1")" ] && [ ! -e "$2/bin" ] || exit 98
    load_sample "$3" "$4"' _ "$source_dir" "$build" "$prefix/tessera" "$work/home"
  rc=$?
  check '[ $rc -ne 99 ] && [ $rc -ne 98 ]' "the source and build trees are hidden"
else
  echo "(no private mount namespace here: the trees stay visible; the check above that no installed file names them stands in)"
  load_sample "$prefix/tessera" "$work/home"
  rc=$?
fi
check '[ $rc -eq 0 ] && grep -q "Operation completed" "$work/home/load.out"' "the load completed ($(tail -n 3 "$work/home/load.out"))"
check 'loaded "$prefix/tessera"' "the project's output files and index"
check '[ ! -e "$work/home/registry/HKEY_LOCAL_MACHINE" ] || [ -z "$(find "$work/home/registry" -ipath "*zdb*")" ]' \
  "no client registration was needed"
rows=$(HOME="$work/home" TAV_REGISTRY_ROOT="$work/home/registry" "$prefix/zdb/bin/zdbadmin" sql sample "select count(*) from at_c1f1" 2>&1)
check 'grep -q "^[1-9][0-9]* *$" <<<"$rows"' "attribute rows in the schema ($rows)"
check '[ -f "$prefix/zdb/schemas.zdb" ]' "the schema is the ZDB product's"
checked=$(HOME="$work/home" TAV_REGISTRY_ROOT="$work/home/registry" "$prefix/tessera/bin/tavcheck" "$prefix/lotmap-projects/sample" 2>&1); checked_rc=$?
check '[ $checked_rc -eq 0 ] && head -n 1 <<<"$checked" | grep -q ": whole$"' "tavcheck: the loaded project is whole ($(head -n 3 <<<"$checked"))"

# tavexport: the load to a GeoPackage by the installed tool, read back by GDAL.
exported=$(HOME="$work/home" TAV_REGISTRY_ROOT="$work/home/registry" "$prefix/tessera/bin/tavexport" "$prefix/lotmap-projects/sample" "$work/sample.gpkg" 2>&1); exported_rc=$?
check '[ $exported_rc -eq 0 ] && [ -f "$work/sample.gpkg" ]' "tavexport: the installed tool exports the load ($(tail -n 3 <<<"$exported"))"
if command -v ogrinfo >/dev/null 2>&1; then
  layers=$(ogrinfo -so -al "$work/sample.gpkg" 2>&1 |
    sed -n -e 's/^Layer name: \(.*\)$/\1/p' -e 's/^Feature Count: \(.*\)$/\1/p' | paste -d' ' - - | sort)
  check '[ "$layers" = "$sample_layers" ]' "tavexport: GDAL reads the layers and rows of the sample's load (got: $(tr '\n' ',' <<<"$layers"))"
fi

echo "== the prefix moved elsewhere"
mv "$prefix" "$work/moved"
rm -rf "$work/moved/lotmap-projects"
HOME="$work/home2" TAV_REGISTRY_ROOT="$work/home2/registry" "$work/moved/zdb/bin/zdbadmin" drop sample --yes >/dev/null 2>&1
load_sample "$work/moved/tessera" "$work/home2"
rc=$?; check '[ $rc -eq 0 ] && loaded "$work/moved/tessera"' "moved: the load completed ($(tail -n 3 "$work/home2/load.out"))"
rm -rf "$work/moved"

echo "== packages"
(cd "$build" && cpack -G "DEB;TGZ") >"$work/cpack.log" 2>&1
rc=$?; check '[ $rc -eq 0 ]' "cpack ($(tail -n 3 "$work/cpack.log"))"
deb=$(ls "$build"/packages/tessera-tools_*.deb 2>/dev/null | head -n1)
tgz=$(ls "$build"/packages/tessera-tools-*.tar.gz 2>/dev/null | head -n1)
check '[ -n "$deb" ] && [ -n "$tgz" ]' "the .deb and the .tar.gz"
if [ -n "$deb" ] && [ -n "$tgz" ]; then
  dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./||; s|/$||' | grep . | sort >"$work/deb.list"
  tar -tzf "$tgz" | sed 's|^[^/]*/||; s|/$||' | grep . | sort >"$work/tgz.list"
  check 'diff "$work/deb.list" "$work/tgz.list" >/dev/null' "the tarball holds the .deb's files"
  check 'grep -qx "opt/corvane/tessera/bin/featpost" "$work/deb.list" && grep -qx "opt/corvane/tessera/bin/featfolder" "$work/deb.list" && grep -qx "opt/corvane/zdb/lib/libi9zdb6.so" "$work/deb.list" && grep -qx "opt/corvane/xmsg/lib/libi9xmsg2.so" "$work/deb.list"' \
    "the .deb installs under /opt/corvane"
  check '[ "$(dpkg-deb -f "$deb" Package)" = tessera-tools ]' "the package name"

  # run_load TESSERA_DIR HOME_DIR: a project outside the installation (which
  # may not be writable), the schema list in a directory of the user's.
  run_load() {
    local tess="$1" h="$2"
    mkdir -p "$h/zdb"
    (
      export HOME="$h" TAV_REGISTRY_ROOT="$h/registry" ZDB_HOME="$h/zdb"
      "$tess/bin/tavproject" create "$h/proj" --schema pkg &&
        "$tess/bin/tblx2tav" "$tess/examples/sample.tbl" pkg "$tess" &&
        "$tess/bin/featpost" -d "$tess/examples/sample.dgn" -f "$tess/examples/sample.tbl" \
          -a "$tess/examples/sample" -s "$tess/seed/seed.dgn" -p pkg -l "$h/proj" -g "$tess" </dev/null
    ) >"$h/load.out" 2>&1 && [ -f "$h/proj/dgn/sample.idx" ]
  }
  if [ "$(id -u)" -eq 0 ] && command -v dpkg >/dev/null && ! dpkg-query -W tessera-tools >/dev/null 2>&1 &&
     [ ! -e /opt/corvane/tessera ]; then
    echo "== dpkg -i / dpkg -r"
    dpkg -i "$deb" >"$work/dpkg.log" 2>&1
    rc=$?; check '[ $rc -eq 0 ]' "dpkg -i ($(tail -n 3 "$work/dpkg.log"))"
    run_load /opt/corvane/tessera "$work/deb-home"
    rc=$?; check '[ $rc -eq 0 ]' "installed package: the load ($(tail -n 3 "$work/deb-home/load.out"))"
    dpkg -r tessera-tools >"$work/dpkg.log" 2>&1
    rc=$?; check '[ $rc -eq 0 ]' "dpkg -r ($(tail -n 3 "$work/dpkg.log"))"
    check '[ ! -e /opt/corvane/tessera ] && [ ! -e /opt/corvane/zdb ] && [ ! -e /opt/corvane/xmsg ]' "dpkg -r: every file is gone"
    check '! dpkg-query -W tessera-tools >/dev/null 2>&1' "dpkg -r: the package is gone"
  else
    echo "== dpkg -x (not root, or the package is installed already)"
    dpkg -x "$deb" "$work/x"
    run_load "$work/x/opt/corvane/tessera" "$work/x-home"
    rc=$?; check '[ $rc -eq 0 ]' "unpacked package: the load ($(tail -n 3 "$work/x-home/load.out"))"
  fi
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "Linux installation and packages: all checks passed"
