#!/usr/bin/env bash
# The Windows installers, install to removal, under Wine in a fresh prefix:
#   wine_install.sh BUILD_WIN_DIR
# BUILD_WIN_DIR/installers holds lotmap-setup.exe, zdb-setup.exe and
# xmsg-setup.exe (target installers). A CAD host is registered with an
# mslocal.cfg of the user's; the three installers run silently; the drive that
# shows the Unix file system (and with it the build tree) is taken away; the
# installed tavproject, tblx2tav and featpost create a project and load the
# sample job; then remover.exe -s must take away everything the product's
# installer made and nothing else: the user's file in the product directory, the
# user's lines in mslocal.cfg and the ZDB and message-service products stay.
# Last, those two products' own uninstallers remove them.
# The prefix (BUILD_WIN_DIR/wineprefix-install) is made anew on every run, with
# its own server and a virtual display of its own; both are stopped at the end.
set -u
build=$(cd "${1:?build-win dir}" && pwd)
installers="$build/installers"
for f in lotmap-setup.exe zdb-setup.exe xmsg-setup.exe; do
  [ -f "$installers/$f" ] || { echo "missing $installers/$f (build the target installers)"; exit 1; }
done

export WINEPREFIX="$build/wineprefix-install"
export WINEDEBUG=-all
# No menu entries or file associations written into the user's home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WINESERVER
# What the tools would otherwise take from the test's environment.
unset TAV_REGISTRY_ROOT ZDB_HOME TAVPRD ACTIVEPROJECT TAVPRJFILE SCHEMAPWD CALLEDBYGUI TAVSQL \
      TESSBULK_TEMP_DIR temp TAVTMP TAVINITSQLFILE MS_CATALOG
export TAVMSGBOX=console

failures=0
# The layers of a GeoPackage of the sample's load, each with its rows.
sample_layers=$(cat "$(dirname "$0")/sample_layers.txt")
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { if eval "$1"; then :; else fail "$2"; fi; }

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The remover opens a window: a display of our own (Xvfb picks a free number).
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

echo "== a fresh Wine prefix"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
timeout 300 wineboot -i >/dev/null 2>&1 </dev/null
wineserver -p >/dev/null 2>&1 </dev/null
drive="$WINEPREFIX/drive_c"
[ -d "$drive/windows" ] || { echo "the Wine prefix was not made"; exit 1; }

run_wine() { timeout "$1" wine "${@:2}" </dev/null; }
reg() { run_wine 60 reg "$@" >/dev/null 2>&1; }
key_exists() { reg query "$1"; }
# value KEY NAME: the value's data as reg prints it.
value() {
  run_wine 60 reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    awk -v n="$2" '$1 == n { sub(/^[ \t]*[^ \t]+[ \t]+REG_[A-Z_]+[ \t]+/, ""); print; exit }'
}

# A registered CAD host whose mslocal.cfg holds lines of the user's (the last
# one without its line end), and no config/appl folder: the installer makes none.
mkdir -p "$drive/cad/ustation/config"
printf '_USTN_WORKSPACE=default\r\nMS_SEED=C:\\cad\\seed\r\nMS_LAST=1' >"$drive/cad/ustation/config/mslocal.cfg"
reg add 'HKLM\SOFTWARE\Bentley\MicroStation\08.00' /v PathName /d 'C:\cad\ustation\ustation.exe' /f

echo "== silent installs: the message service, the ZDB client, the product"
mkdir -p "$drive/setup"
cp "$installers/xmsg-setup.exe" "$installers/zdb-setup.exe" "$installers/lotmap-setup.exe" "$drive/setup/"
run_wine 180 'C:\setup\xmsg-setup.exe' /S '/D=C:\corv\xmsg'
rc=$?; check '[ $rc -eq 0 ]' "xmsg-setup: exit code"
run_wine 180 'C:\setup\zdb-setup.exe' /S '/D=C:\corv\zdb'
rc=$?; check '[ $rc -eq 0 ]' "zdb-setup: exit code"
# A directory with a blank would split the setup file's values: refused, nothing
# written. (/D= takes the rest of the command line unquoted: given through cmd.)
run_wine 180 cmd /c 'C:\setup\lotmap-setup.exe /S /D=C:\with blank\lotmap'
check '[ $? -ne 0 ] && [ ! -e "$drive/with blank" ] && ! key_exists "HKLM\SOFTWARE\Corvane\LOTMAP"' \
  "lotmap-setup: a directory with a blank is refused"
run_wine 180 'C:\setup\lotmap-setup.exe' /S '/D=C:\corv\lotmap'
rc=$?; check '[ $rc -eq 0 ]' "lotmap-setup: exit code"

product="$drive/corv/lotmap"
listed_files=(MANIFEST.TXT PROD.INI README.TXT bulkload.ico tblx2tav.ico install.log tav2tblx.ico
              lotmap.bat lotmap.ico)
listed_dirs=(bin config examples help seed tbl lmaptemp lmapusr glyphusr)
programs_dir=$(find "$drive/users" -type d -path '*Start Menu/Programs' 2>/dev/null | head -n1)
group="$programs_dir/Lotmap"
zdb_files=(lib/i9zdb6.dll bin/i9zdb6.dll bin/zdbadmin.exe uninstall.exe)
xmsg_files=(bin/i9xmsg2.dll uninstall.exe)
uninstall='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'

all_there() { local e; for e in "${@:2}"; do [ -e "$1/$e" ] || { echo "missing: $1/$e"; return 1; }; done; }
all_gone() { local e; for e in "${@:2}"; do [ -e "$1/$e" ] && { echo "still there: $1/$e"; return 1; }; done; return 0; }

check 'all_there "$product" "${listed_files[@]}" "${listed_dirs[@]}"' "installed: the product's files and folders"
check 'all_there "$product" bin/featpost.exe bin/featfolder.exe bin/tavproject.exe bin/tblx2tav.exe bin/tav2tblx.exe bin/dlmshared.dll config/tav_msg.msg config/tavdpmsg.msg config/tav.prd config/bulkload.col examples/job.txt examples/sample.dgn seed/seed.dgn' \
  "installed: programs, configuration, the sample job and the seed"
check '[ -z "$(find "$product/tbl" "$product/lmaptemp" "$product/lmapusr" "$product/glyphusr" -mindepth 1)" ]' "installed: the working folders are empty"
check 'grep -q "^tessera  *C:\\\\corv\\\\lotmap  *\"TESSERA Data Capture\"" "$product/config/tav.prd"' "installed: tav.prd names the directory"
check '[ "$(head -n1 "$product/examples/job.txt" | tr -d "\r")" = "C:\\corv\\lotmap\\examples\\sample.dgn" ]' "installed: the sample's setup file"
check 'all_there "$drive/windows" remover.exe remover.dll' "installed: the remover in the Windows directory"
check '[ "$(value "HKLM\SOFTWARE\Corvane\LOTMAP\01.00" InstallMode)" = Standalone ]' "installed: InstallMode"
check '[ "$(value "HKLM\SOFTWARE\Corvane\LOTMAP\01.00" PathName)" = "C:\\corv\\lotmap" ]' "installed: PathName"
check '[ "$(value "$uninstall\LOTMAP" UninstallString)" = "\"C:\\windows\\remover.exe\"" ]' "installed: the uninstall entry runs the remover"
check '[ -n "$programs_dir" ] && [ -f "$group/Remove Lotmap.lnk" ] && [ -f "$group/Read me.lnk" ] && [ -f "$group/Lotmap command prompt.lnk" ] && [ -f "$group/Documentation.lnk" ]' "installed: the program group"
check 'all_there "$product" help/README.md help/featpost.md help/zdbadmin.md help/admin.md' "installed: the documentation in help"
check '[ "$(value "HKLM\Software\Corvane\ZDB\05.01" PathName)" = "C:\\corv\\zdb" ]' "installed: the ZDB client is registered"
check '[ "$(value "HKLM\Software\Corvane\ZDB\05.01" Version)" = 05.01.02.24 ]' "installed: the ZDB client's version"
check 'all_there "$drive/corv/zdb" "${zdb_files[@]}" && all_there "$drive/corv/xmsg" "${xmsg_files[@]}"' "installed: the ZDB client and the message service"
check '[ -f "$drive/windows/system32/i9xmsg2.dll" ]' "installed: the message service in the system directory"
check 'key_exists "$uninstall\ZDB-05.01" && key_exists "$uninstall\XMSG"' "installed: the stand-ins' own uninstall entries"
mslocal="$drive/cad/ustation/config/mslocal.cfg"
check 'grep -q "^MS_LAST=1.$" "$mslocal" && grep -q "^LOTMAP_DIR = C:.corv.lotmap.\s*$" "$mslocal"' "installed: the product's lines follow the user's in mslocal.cfg"
check '! grep -v -e LOTMAP -e lotmap -e Lotmap "$mslocal" | grep -qv -e "^_USTN_WORKSPACE=default" -e "^MS_SEED=" -e "^MS_LAST=1"' \
  "installed: every line added to mslocal.cfg names the product"
check '[ ! -e "$drive/cad/ustation/config/appl" ] && grep -q "^LOTMAP_SEED = " "$mslocal"' \
  "installed: a host without config/appl gets no folder; its settings stand in mslocal.cfg"

echo "== the installed tools, with the build tree out of reach"
# Z: shows the Unix file system; without it a Windows program reaches only C:.
rm -f "$WINEPREFIX/dosdevices/z:"
check '! run_wine 30 cmd /c "dir Z:\\" >/dev/null 2>&1' "the Z: drive is gone"
# The program group's command prompt runs lotmap.bat: the product's tools
# (tavexport among them) and the registered ZDB client's zdbadmin resolve from
# it by name.
answered() { local t; for t in "$@"; do tr -d '\r' <"$work/prompt.out" | grep -q "^$t " || return 1; done; }
run_wine 60 cmd /c 'C:\corv\lotmap\lotmap.bat && zdbadmin --version && featpost --version && tavexport --version' >"$work/prompt.out" 2>&1
rc=$?; check '[ $rc -eq 0 ] && answered zdbadmin featpost tavexport' \
  "the command prompt: zdbadmin, featpost and tavexport resolve ($(tr -d '\r' <"$work/prompt.out" | tail -n 3))"
run_wine 30 cmd /c mkdir 'C:\lotmap-projects' >/dev/null 2>&1
run_wine 120 'C:\corv\lotmap\bin\tavproject.exe' create 'C:\lotmap-projects\sample' --schema sample >"$work/tavproject.out" 2>&1
rc=$?; check '[ $rc -eq 0 ]' "tavproject create: exit code ($(tr -d '\r' <"$work/tavproject.out" | tail -n 3))"
run_wine 120 'C:\corv\lotmap\bin\tblx2tav.exe' 'C:\corv\lotmap\examples\sample.tbl' sample 'C:\corv\lotmap' >"$work/tblx2tav.out" 2>&1
rc=$?; check '[ $rc -eq 0 ]' "tblx2tav: exit code ($(tr -d '\r' <"$work/tblx2tav.out" | tail -n 3))"
run_wine 120 'C:\corv\lotmap\bin\featpost.exe' 'C:\corv\lotmap\examples\job.txt' >"$work/featpost.out" 2>&1
rc=$?; check '[ $rc -eq 0 ]' "featpost: exit code ($(tr -d '\r' <"$work/featpost.out" | tail -n 3))"
check 'grep -q "Operation completed" "$work/featpost.out"' "featpost: the load completed"
projects="$drive/lotmap-projects"
check 'all_there "$projects" sample.prj sample/tablemap.txt sample/dgn/sample.idx sample/dgn/sampl1.dgn' \
  "featpost: the project's output files and index, outside the product directory"
run_wine 60 'C:\corv\zdb\bin\zdbadmin.exe' sql sample "select count(*) from at_c1f1" >"$work/rows.out" 2>&1
rc=$?; check '[ $rc -eq 0 ] && tr -d "\r" <"$work/rows.out" | grep -q "^[1-9][0-9]* *$"' "featpost: attribute rows in the schema"
run_wine 120 'C:\corv\lotmap\bin\tavcheck.exe' 'C:\lotmap-projects\sample' >"$work/tavcheck.out" 2>&1; checked_rc=$?
check '[ $checked_rc -eq 0 ] && tr -d "\r" <"$work/tavcheck.out" | head -n 1 | grep -q ": whole$"' \
  "tavcheck: the loaded project is whole ($(tr -d '\r' <"$work/tavcheck.out" | head -n 3))"
# tavexport: the sample's load to a GeoPackage by the installed tavexport.exe,
# read back by the host's GDAL: the layers and their rows the load gives.
run_wine 120 'C:\corv\lotmap\bin\tavexport.exe' 'C:\lotmap-projects\sample' 'C:\lotmap-projects\sample.gpkg' \
  >"$work/tavexport.out" 2>&1
rc=$?; check '[ $rc -eq 0 ] && [ -f "$projects/sample.gpkg" ]' \
  "tavexport: exit code and file ($(tr -d '\r' <"$work/tavexport.out" | tail -n 3))"
if command -v ogrinfo >/dev/null 2>&1; then
  ogrinfo -so -al "$projects/sample.gpkg" 2>&1 |
    sed -n -e 's/^Layer name: \(.*\)$/\1/p' -e 's/^Feature Count: \(.*\)$/\1/p' | paste -d' ' - - | sort \
    >"$work/layers.txt"
  check '[ "$(cat "$work/layers.txt")" = "$sample_layers" ]' \
    "tavexport: GDAL reads the layers and rows of the sample's load (got: $(tr '\n' ',' <"$work/layers.txt"))"
else
  fail "tavexport: ogrinfo (gdal-bin) is missing on the host to read the GeoPackage"
fi
# featfolder: a folder of two sheets (copies of the sample) with the sample's job.
mkdir -p "$projects/sheets"
cp "$product/examples/sample.dgn" "$projects/sheets/north.dgn"
cp "$product/examples/sample.dgn" "$projects/sheets/south.dgn"
run_wine 240 'C:\corv\lotmap\bin\featfolder.exe' 'C:\corv\lotmap\examples\job.txt' 'C:\lotmap-projects\sheets' >"$work/featfolder.out" 2>&1
rc=$?; check '[ $rc -eq 0 ]' "featfolder: exit code ($(tr -d '\r' <"$work/featfolder.out" | tail -n 3))"
check 'tr -d "\r" <"$work/featfolder.out" | grep -q "^featfolder: 2 sheets: 2 loaded"' "featfolder: both sheets loaded"
check 'all_there "$projects" sample/dgn/north.idx sample/dgn/south.idx' "featfolder: an index for each sheet"
schema_db=$(find "$drive/corv/zdb" -name 'sample.db' | head -n1)
check '[ -n "$schema_db" ]' "the schema's database is the ZDB product's"

echo "== remover.exe -s"
echo mine >"$product/mynotes.txt"
run_wine 120 'C:\windows\remover.exe' -s
rc=$?; check '[ $rc -eq 0 ]' "remover: exit code"
check 'all_gone "$product" "${listed_files[@]}" "${listed_dirs[@]}"' "removed: the product's files and folders"
check '[ "$(ls -A "$product")" = mynotes.txt ] && [ "$(cat "$product/mynotes.txt")" = mine ]' "removed: the user's file stays, alone"
check '! key_exists "HKLM\SOFTWARE\Corvane\LOTMAP"' "removed: the product key"
check '! key_exists "$uninstall\LOTMAP"' "removed: the uninstall entry"
check '[ ! -e "$group" ]' "removed: the program group"
check '[ "$(cat "$mslocal"; echo .)" = "$(printf "_USTN_WORKSPACE=default\r\nMS_SEED=C:\\\\cad\\\\seed\r\nMS_LAST=1\r\n.")" ]' \
  "removed: mslocal.cfg holds the user's lines only ($(od -c "$mslocal" | head -n 3 | tr '\n' ' '))"
check '[ ! -e "$drive/cad/ustation/config/appl" ]' "removed: nothing of the product in the CAD host's folders"
check 'all_there "$projects" sample.prj sample/dgn/sample.idx sample/dgn/sampl1.dgn' "kept: the user's project"
pending=$(run_wine 60 reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations 2>/dev/null | tr -d '\r')
check 'grep -qi "windows.remover.exe" <<<"$pending" && grep -qi "windows.remover.dll" <<<"$pending"' \
  "removed: the remover's own files wait for the restart"
timeout 120 wineboot -r >/dev/null 2>&1 </dev/null
check 'all_gone "$drive/windows" remover.exe remover.dll' "after the restart: the remover's own files"
check 'all_there "$drive/corv/zdb" "${zdb_files[@]}" && all_there "$drive/corv/xmsg" "${xmsg_files[@]}" && [ -n "$schema_db" ] && [ -f "$schema_db" ]' \
  "kept: the ZDB client (with the schema) and the message service"
check '[ -f "$drive/windows/system32/i9xmsg2.dll" ]' "kept: the message service in the system directory"
check '[ "$(value "HKLM\Software\Corvane\ZDB\05.01" PathName)" = "C:\\corv\\zdb" ]' "kept: the ZDB client's registration"
check 'key_exists "$uninstall\ZDB-05.01" && key_exists "$uninstall\XMSG"' "kept: the stand-ins' uninstall entries"

echo "== the stand-ins' own uninstallers"
run_wine 120 'C:\corv\zdb\uninstall.exe' /S '_?=C:\corv\zdb'
rc=$?; check '[ $rc -eq 0 ]' "zdb uninstall: exit code"
run_wine 120 'C:\corv\xmsg\uninstall.exe' /S '_?=C:\corv\xmsg'
rc=$?; check '[ $rc -eq 0 ]' "xmsg uninstall: exit code"
# Run in place (_?=), an uninstaller cannot delete its own file.
check 'all_gone "$drive/corv/zdb" lib bin && [ -f "$schema_db" ]' "zdb uninstall: the client goes, the schema stays"
check 'all_gone "$drive/corv/xmsg" bin && [ ! -e "$drive/windows/system32/i9xmsg2.dll" ]' "xmsg uninstall: the service goes"
check '! key_exists "HKLM\Software\Corvane"' "the registry keys of all three products are gone"
check '! key_exists "$uninstall\ZDB-05.01" && ! key_exists "$uninstall\XMSG"' "their uninstall entries are gone"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install to removal under Wine: all checks passed"
