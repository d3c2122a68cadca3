#!/usr/bin/env bash
# Runs the examples of the documentation pages against a fresh demo project:
#   run_examples.sh BUILD_DIR SOURCE_DIR [PAGE.md...]
# Every command of a ```sh block of docs/*.md (or of the pages named) runs;
# ```bat blocks (Windows) and every other fence are not run. A command is a
# line of the block, with the lines that follow a trailing backslash; blank
# and comment lines are passed over. The commands of one page run in order in
# one shell, whose working directory is an empty scratch directory, with
#   DEMO     the demo directory (see make_demo.sh): project $DEMO/roads on the
#            schema roads, the loaded job in $DEMO/job
#   TESSERA  the TESSERA directory (the build tree)
#   PATH     the build's bin/ first; ZDB_HOME and TAV_REGISTRY_ROOT as the demo's
# and standard input from /dev/null. Each page gets a demo of its own. A
# command that exits non-zero is reported with its page and line, and fails
# the run.
set -u
build=$(cd "${1:?build dir}" && pwd)
src=$(cd "${2:?source dir}" && pwd)
shift 2
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -gt 0 ]; then pages=("$@"); else pages=("$src"/docs/*.md); fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
commands=0
for page in "${pages[@]}"; do
  case "$page" in /*) ;; *) page="$src/$page" ;; esac
  name=${page#"$src"/}
  # A page of a tool this tree does not build (tavexport without its
  # libraries) has nothing to run against.
  tool=$(basename "$page" .md)
  if [ -f "$src/tools/$tool/CMakeLists.txt" ] && [ ! -x "$build/bin/$tool" ]; then
    echo "skip $name: $tool is not built in $build"
    continue
  fi
  script="$work/page.sh"
  # One record per command: its first line's number, then its text.
  awk -v page="$name" '
    function flush() {
      if (cmd != "") {
        printf "__at=%s:%d\n{ %s\n} </dev/null; __rc=$?\n", page, start, cmd
        printf "if [ $__rc -ne 0 ]; then echo \"FAIL $__at: exit $__rc\" >&2; __failed=$((__failed + 1)); fi\n"
        printf "__run=$((__run + 1))\n"
      }
      cmd = ""
    }
    /^```/ {
      if (!fence) { fence = 1; run = ($0 ~ /^```sh[ \t]*$/); next }
      flush(); fence = 0; run = 0; next
    }
    fence && run {
      if (cmd == "" && ($0 ~ /^[ \t]*$/ || $0 ~ /^[ \t]*#/)) next
      if (cmd == "") { start = NR; cmd = $0 } else { cmd = cmd "\n" $0 }
      if ($0 !~ /\\$/) flush()
    }
    END { flush() }
  ' "$page" >"$work/body.sh"
  [ -s "$work/body.sh" ] || continue
  demo="$work/demo"
  rm -rf "$demo" "$work/scratch"
  mkdir -p "$work/scratch"
  bash "$here/make_demo.sh" "$build" "$demo" || { echo "FAIL $name: the demo project could not be made"; failures=$((failures + 1)); continue; }
  {
    echo '__failed=0; __run=0'
    cat "$work/body.sh"
    echo 'echo "$__run $__failed" >"$__tally"'
  } >"$script"
  (
    cd "$work/scratch" || exit 1
    export DEMO="$demo" TESSERA="$build" PATH="$build/bin:$PATH"
    export TAV_REGISTRY_ROOT="$demo/registry" ZDB_HOME="$demo/zdb" __tally="$work/tally"
    unset CALLEDBYGUI TESSBULK_TEMP_DIR temp TAVSQL ACTIVEPROJECT TAVPRJFILE SCHEMAPWD TAVPRD
    timeout 120 bash "$script" >"$work/out.txt" 2>&1
  )
  rc=$?
  read -r ran failed <"$work/tally" 2>/dev/null || { ran=0; failed=1; }
  commands=$((commands + ran))
  if [ "$rc" -ne 0 ] || [ "$failed" -ne 0 ]; then
    grep '^FAIL ' "$work/out.txt"
    [ "$rc" -ne 0 ] && echo "FAIL $name: the page's examples ended with $rc (124: timed out)"
    echo "--- output of $name:"; tail -n 40 "$work/out.txt"
    failures=$((failures + 1))
  else
    echo "ok   $name ($ran commands)"
  fi
  rm -f "$work/tally"
done
if [ "$failures" -ne 0 ]; then echo "$failures page(s) with failing examples"; exit 1; fi
echo "every example ran ($commands commands)"
