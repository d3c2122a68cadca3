#!/usr/bin/env bash
# remover.exe under Wine on fake installations, with a virtual X display.
#   remover_wine.sh silent BIN_DIR   silent removals, a locked file, usage timer
#   remover_wine.sh gui BIN_DIR      the confirmation dialog, Cancel, Continue
# Runs in a Wine prefix of its own (BIN_DIR/../wineprefix-remover, made on
# first use) with its own server, so the display it starts is the one every
# window of the run goes to; both are stopped at the end. Every wait is bounded.
set -u
mode=${1:?mode}
bin=$(cd "${2:?bin dir}" && pwd)
if [ "$mode" = gui ] && [ "${TAV_SKIP_GUI_TESTS:-0}" = 1 ]; then
  echo "interactive remover checks left out (TAV_SKIP_GUI_TESTS=1)"; exit 77
fi

export WINEPREFIX="$(dirname "$bin")/wineprefix-remover"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINESERVER

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { if eval "$1"; then :; else fail "$2"; fi; }

work=$(mktemp -d)
xvfb_pid=""
helper_pid=""
cleanup() {
  [ -n "$helper_pid" ] && kill "$helper_pid" 2>/dev/null
  wineserver -k >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== making the Wine prefix $WINEPREFIX"
  timeout 300 wineboot -i >/dev/null 2>&1 </dev/null
fi
wineserver -p >/dev/null 2>&1 </dev/null

drive="$WINEPREFIX/drive_c"
root="$drive/rmtest"
rm -rf "$root"
mkdir -p "$root"

run_wine() { timeout "$1" wine "${@:2}" </dev/null; }
reg() { run_wine 60 reg "$@" >/dev/null 2>&1; }
# key_exists KEY: 0 when the key is there, 1 when reg says it is not. Any other
# answer (Wine failing to start the tool, a timeout on a busy machine) is not
# an answer about the key: it is shown and asked again, 2 after three tries.
key_exists() {
  local out rc
  for _ in 1 2 3; do
    out=$(run_wine 60 reg query "$1" 2>&1)
    rc=$?
    [ $rc -eq 0 ] && return 0
    grep -q "Unable to find the specified registry key" <<<"$out" && return 1
    echo "reg query '$1': exit code $rc: $(tr -d '\r' <<<"$out" | head -n 3)" >&2
  done
  return 2
}
key_absent() { key_exists "$1"; [ $? -eq 1 ]; }

standalone_files=(MANIFEST.TXT PROD.INI README.TXT bulkload.ico tblx2tav.ico ftmorph.ico install.log
                  tav2tblx.ico msvcrt20.dll lotmap.bat lotmap.ico)
standalone_dirs=(bin config examples help glyph mdlapps resource seed tbl lmaptemp lmapusr glyphusr)
workstation_dirs=(config examples tbl lmaptemp lmapusr glyphusr)
ms_files=(wsmod/default/seed/lmseed.dgn config/appl/lotmap.cfg config/user/lotmap.ucf
          config/user/ftmorphc.ucf config/user/lmblkld.ucf config/user/lmft2tav.ucf
          config/user/lmtav2ft.ucf config/user/lotmap.upf config/user/ftmorphc.upf)
mslocal_in=$'_USTN_WORKSPACE=default\r\n%include lotmap.cfg\r\nMS_SEED=C:\\Lotmap\\seed\r\nMS_LAST=1\r\nLOTMAP_DIR=x\r\n'
mslocal_out=$'_USTN_WORKSPACE=default\r\nMS_LAST=1\r\n'

# install NAME MODE: a product directory with every entry of the standalone
# list and one unlisted file, a MicroStation directory, and the registry keys.
install() {
  local dir="$root/$1/lotmap" ms="$root/$1/ms"
  rm -rf "$root/$1"
  mkdir -p "$dir" "$ms/config"
  for f in "${standalone_files[@]}"; do echo "$f" >"$dir/$f"; done
  for d in "${standalone_dirs[@]}"; do
    mkdir -p "$dir/$d/inner"
    echo deep >"$dir/$d/inner/deep.dat"
    echo top >"$dir/$d/top.dat"
  done
  echo mine >"$dir/keep.me"
  for f in "${ms_files[@]}"; do mkdir -p "$(dirname "$ms/$f")"; echo ms >"$ms/$f"; done
  printf '%s' "$mslocal_in" >"$ms/config/mslocal.cfg"
  # The registry keys, written with the system's own reg tool.
  local key='HKLM\SOFTWARE\Corvane\LOTMAP\01.00'
  local value=PathName
  [ "$2" = Standalone ] || value=LocalPathName
  reg add "$key" /v InstallMode /d "$2" /f
  reg add "$key" /v "$value" /d "C:\\rmtest\\$1\\lotmap" /f
  reg add 'HKLM\SOFTWARE\Bentley\MicroStation\08.00' /v PathName /d "C:\\rmtest\\$1\\ms\\ustation.exe" /f
  # Nothing of an earlier run left in the way.
  rm -f "$drive/windows/remover.exe" "$drive/windows/remover.dll"
}

# removed NAME LIST...: every listed entry is gone from the product directory.
all_gone() {
  local dir="$root/$1/lotmap" e
  for e in "${@:2}"; do [ -e "$dir/$e" ] && { echo "still there: $e"; return 1; }; done
  return 0
}
all_there() {
  local dir="$root/$1/lotmap" e
  for e in "${@:2}"; do [ -e "$dir/$e" ] || { echo "missing: $e"; return 1; }; done
  return 0
}
ms_clean() {
  local ms="$root/$1/ms" f
  for f in "${ms_files[@]}"; do [ -e "$ms/$f" ] && { echo "still there: $f"; return 1; }; done
  [ "$(cat "$ms/config/mslocal.cfg"; echo .)" = "${mslocal_out}." ] || { echo "mslocal.cfg:"; od -c "$ms/config/mslocal.cfg" | head; return 1; }
  [ ! -e "$ms/config/mslocal.cfg.remover-tmp" ]
}
product_key_gone() {
  key_absent 'HKLM\SOFTWARE\Corvane\LOTMAP\01.00' && key_absent 'HKLM\SOFTWARE\Corvane\LOTMAP'
}

# probe CLASS TITLE: waits (30 s at most) for the window and prints what the probe sees.
probe() { run_wine 40 "$bin/remover_probe.exe" window "$1" "$2" 30000 | tr -d '\r'; }
# child_centre OUTPUT ID: "X Y" of a control.
child_centre() { awk -v id="$2" '$1 == "child" && $2 == id { print $3, $4; exit }' <<<"$1"; }
click() { xdotool mousemove $1 $2 click 1; }
# pixel FILE X Y: the colour as RRGGBB.
pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | grep -o '#[0-9A-Fa-f]\{6\}' | head -n1 | tr -d '#'; }
# wait_exit PID SECONDS: the exit status, or 124 when the process outlived the wait.
wait_exit() {
  local i
  for i in $(seq $(($2 * 10))); do
    kill -0 "$1" 2>/dev/null || { wait "$1"; return $?; }
    sleep 0.1
  done
  kill "$1" 2>/dev/null
  return 124
}

silent_tests() {
  echo "== silent removal of a standalone installation (-s)"
  install standalone Standalone
  cp "$bin/remover.exe" "$bin/remover.dll" "$drive/windows/"
  run_wine 90 "$bin/remover.exe" -s
  check '[ $? -eq 0 ]' "standalone: exit code"
  check 'all_gone standalone "${standalone_files[@]}" "${standalone_dirs[@]}"' "standalone: listed entries"
  check '[ "$(cat "$root/standalone/lotmap/keep.me")" = mine ]' "standalone: the unlisted file"
  check 'ms_clean standalone' "standalone: MicroStation files and mslocal.cfg"
  check 'product_key_gone' "standalone: product key and its empty parent"
  local pending
  pending=$(run_wine 60 reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations 2>/dev/null | tr -d '\r')
  check 'grep -qi "windows.remover.exe" <<<"$pending" && grep -qi "windows.remover.dll" <<<"$pending"' \
    "standalone: the remover's files marked for deletion at restart"
  reg delete 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations /f
  rm -f "$drive/windows/remover.exe" "$drive/windows/remover.dll"

  echo "== silent removal of a workstation installation (/sx)"
  install workstation Workstation
  run_wine 90 "$bin/remover.exe" /sx
  check '[ $? -eq 0 ]' "workstation: exit code"
  check 'all_gone workstation "${standalone_files[@]}" "${workstation_dirs[@]}"' "workstation: listed entries"
  check 'all_there workstation bin help glyph mdlapps resource seed keep.me' "workstation: entries of the standalone list only"
  check 'ms_clean workstation' "workstation: MicroStation files and mslocal.cfg"
  check 'product_key_gone' "workstation: product key"

  echo "== a locked listed file ends a silent removal, without a box"
  install locked Standalone
  timeout 150 wine "$bin/remover_probe.exe" lock 'C:\rmtest\locked\lotmap\README.TXT' \
    'C:\rmtest\locked\release' >"$work/lock.out" 2>/dev/null </dev/null &
  helper_pid=$!
  for _ in $(seq 300); do grep -q locked "$work/lock.out" && break; sleep 0.1; done
  check 'grep -q locked "$work/lock.out"' "locked: the helper holds the file"
  run_wine 60 "$bin/remover.exe" -s
  check '[ $? -eq 0 ]' "locked: exit code (no box left waiting)"
  check 'all_gone locked MANIFEST.TXT PROD.INI' "locked: entries before the locked file"
  check 'all_there locked README.TXT bulkload.ico lotmap.ico bin glyphusr' "locked: the removal stopped at the locked file"
  check 'key_exists "HKLM\SOFTWARE\Corvane\LOTMAP\01.00"' "locked: product key kept"
  touch "$root/locked/release"
  wait_exit "$helper_pid" 20 >/dev/null
  helper_pid=""
  reg delete 'HKLM\SOFTWARE\Corvane\LOTMAP' /f

  echo "== the Windows directory, the system directory and a root in every spelling are refused"
  mkdir -p "$drive/windows/help" "$drive/windows/system32/config" "$root/links"
  echo canary >"$drive/windows/help/rmtest-canary.txt"
  echo canary >"$drive/windows/system32/config/rmtest-canary.txt"
  echo canary >"$drive/windows/README.TXT"
  mkdir -p "$drive/config"
  echo canary >"$drive/config/rmtest-canary.txt"
  ln -sfn ../../windows "$root/links/windows"
  ln -sfn ../../windows/system32 "$root/links/system32"
  ln -sfn ../.. "$root/links/root"
  local spelled
  for spelled in '\\?\C:\windows' '\\.\C:\windows' '\\?\C:\windows\system32' \
                 '\\.\C:\WINDOWS\system32\.' '\\?\UNC\localhost\c$\windows' 'C:\windows\..\windows' \
                 '\\?\C:\' 'C:\rmtest\links\windows' 'C:\rmtest\links\system32' 'C:\rmtest\links\root' \
                 '\\?\C:\rmtest\links\windows'; do
    reg add 'HKLM\SOFTWARE\Corvane\LOTMAP\01.00' /v InstallMode /d Standalone /f
    reg add 'HKLM\SOFTWARE\Corvane\LOTMAP\01.00' /v PathName /d "$spelled" /f
    run_wine 60 "$bin/remover.exe" -S
    check '[ $? -eq 0 ]' "refused '$spelled': exit code"
    check '[ -f "$drive/windows/help/rmtest-canary.txt" ] && [ -f "$drive/windows/README.TXT" ]' \
      "refused '$spelled': the Windows directory's listed entries stay"
    check '[ -f "$drive/windows/system32/config/rmtest-canary.txt" ]' "refused '$spelled': system32\\config stays"
    check '[ -f "$drive/config/rmtest-canary.txt" ]' "refused '$spelled': the root's config stays"
    check 'key_exists "HKLM\SOFTWARE\Corvane\LOTMAP\01.00"' "refused '$spelled': product key kept"
  done
  rm -f "$drive/windows/help/rmtest-canary.txt" "$drive/windows/system32/config/rmtest-canary.txt" \
    "$drive/windows/README.TXT" "$drive/config/rmtest-canary.txt"
  rmdir "$drive/config" 2>/dev/null
  rm -rf "$root/links"
  reg delete 'HKLM\SOFTWARE\Corvane\LOTMAP' /f

  echo "== a read-only mslocal.cfg is cleaned and stays read-only; /S is silent too"
  install readonly Standalone
  run_wine 60 cmd /c attrib +r 'C:\rmtest\readonly\ms\config\mslocal.cfg' >/dev/null 2>&1
  run_wine 90 "$bin/remover.exe" /S
  check '[ $? -eq 0 ]' "read-only: exit code"
  check 'all_gone readonly "${standalone_files[@]}" "${standalone_dirs[@]}"' "read-only: listed entries"
  check 'ms_clean readonly' "read-only: MicroStation files and mslocal.cfg"
  check 'run_wine 60 cmd /c attrib "C:\\rmtest\\readonly\\ms\\config\\mslocal.cfg" | tr -d "\r" | grep -q "R  *C:"' \
    "read-only: mslocal.cfg keeps its read-only attribute"

  echo "== a usage error left unanswered ends after 10 seconds with exit code 4"
  run_wine 60 "$bin/remover.exe" /x
  check '[ $? -eq 4 ]' "usage: exit code after the timer"
}

gui_tests() {
  install gui Standalone
  rm -f "$root/gui/lotmap/keep.me"  # only listed entries: the directory goes too

  echo "== interactive: the confirmation dialog over the main window; Cancel Remove"
  timeout 120 wine "$bin/remover.exe" </dev/null &
  local pid=$! seen main shot="$work/shot.png"
  seen=$(probe '#32770' Remove)
  check '[ -n "$seen" ]' "cancel: the confirmation dialog appears"
  main=$(probe Remove Lotmap | awk '$1 == "client" { print $2, $3, $4, $5 }')
  check '[ -n "$main" ]' "cancel: the main window"
  import -window root "$shot"
  local x y w h top bottom
  read -r x y w h <<<"${main:-0 0 0 0}"
  top=$(pixel "$shot" $((x + w - 10)) $((y + 2)))
  bottom=$(pixel "$shot" $((x + w - 10)) $((y + h - 2)))
  echo "gradient: top $top, bottom $bottom"
  check '[ "${top:0:4}" = 0000 ] && [ $((16#${top:4:2})) -ge 240 ]' "cancel: the top band is blue"
  check '[ "${bottom:0:4}" = 0000 ] && [ $((16#${bottom:4:2})) -le 16 ]' "cancel: the bottom band is near black"
  local logo
  logo=$(pixel "$shot" $((x + 150)) $((y + 10)))
  check '[ "$logo" != "$top" ] && [ -n "$logo" ]' "cancel: the bitmap over the gradient"
  check 'grep -q "^child 40001 .* Lotmap$" <<<"$seen"' "cancel: product name"
  check 'grep -q "^child 40002 .* Version 01.00$" <<<"$seen"' "cancel: version"
  check 'grep -q "^child 40003 .* This program will remove the Lotmap product from this computer.  All files will be deleted from the Lotmap product directory.$" <<<"$seen"' "cancel: first text"
  check 'grep -q "^child 40004 .* To remove the Lotmap product, select the Continue button.$" <<<"$seen"' "cancel: second text"
  check 'grep -q "^child 40005 .* select the Cancel Remove button.$" <<<"$seen"' "cancel: third text"
  check 'grep -q "^child 1 .* &Continue$" <<<"$seen" && grep -q "^child 2 .* Cancel Remove$" <<<"$seen"' "cancel: the buttons"
  click $(child_centre "$seen" 2)
  wait_exit $pid 30
  check '[ $? -eq 0 ]' "cancel: exit code"
  check 'all_there gui "${standalone_files[@]}" "${standalone_dirs[@]}"' "cancel: nothing deleted"
  check 'key_exists "HKLM\SOFTWARE\Corvane\LOTMAP\01.00"' "cancel: product key kept"

  echo "== interactive: Continue removes the product and closes with a message"
  timeout 120 wine "$bin/remover.exe" </dev/null &
  pid=$!
  seen=$(probe '#32770' Remove)
  check '[ -n "$seen" ]' "continue: the confirmation dialog appears"
  click $(child_centre "$seen" 1)
  local closing
  closing=$(probe '#32770' Lotmap)
  echo "$closing" | grep child
  check 'grep -q "The Remove process is complete.$" <<<"$closing"' "continue: the closing message"
  local ok
  ok=$(awk '$1 == "child" && $NF == "OK" { print $3, $4; exit }' <<<"$closing")
  [ -n "$ok" ] && click $ok
  wait_exit $pid 30
  check '[ $? -eq 0 ]' "continue: exit code"
  check '[ ! -e "$root/gui/lotmap" ]' "continue: the emptied product directory is deleted"
  check 'ms_clean gui' "continue: MicroStation files and mslocal.cfg"
  check 'product_key_gone' "continue: product key"

  echo "== usage errors: 's' and two arguments show the usage box; answered, exit code 5"
  local args
  for args in "s" "-s extra"; do
    # shellcheck disable=SC2086
    timeout 60 wine "$bin/remover.exe" $args </dev/null &
    pid=$!
    seen=$(probe '#32770' Lotmap)
    check 'grep -q "Remove command line usage error." <<<"$seen"' "usage '$args': the usage box"
    ok=$(awk '$1 == "child" && $NF == "OK" { print $3, $4; exit }' <<<"$seen")
    [ -n "$ok" ] && click $ok
    wait_exit $pid 30
    check '[ $? -eq 5 ]' "usage '$args': exit code once answered"
  done
}

case "$mode" in
  silent) silent_tests ;;
  gui) gui_tests ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac

if [ $failures -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "all remover $mode checks passed"
