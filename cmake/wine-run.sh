#!/usr/bin/env bash
# Runs a Windows program under Wine with the build tree's own prefix.
# WINEPREFIX may be set by the caller; otherwise it is <build-win>/wineprefix,
# found from this script's location relative to the program run.
# When ctest hands out prefixes as a resource (scripts/test.sh writes the list
# of them), each test holds one of several prefixes ("wineprefix", ids 0, 1,
# ...): prefix 0 is WINEPREFIX itself, prefix N is WINEPREFIX-N, so that tests
# running side by side never share a registry or a Wine server.
#
# The program's output reaches the caller through a reader of its own: Wine
# starts some of its own programs on demand (the desktop, the console host)
# and they inherit the output of whoever needed them first. Were that the
# caller's pipe, ctest would wait for it to close long after the test ended.
# So once the program has ended, its reader gets a few seconds to drain, and
# whatever still holds the output then is named; a program other than Wine's
# own doing so fails the run (a test must not leave its programs behind).
set -u
if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$1")" && pwd)
  while [ "$dir" != "/" ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  export WINEPREFIX="$dir/wineprefix"
fi
held=${CTEST_RESOURCE_GROUP_0_WINEPREFIX:-}
if [ -n "$held" ]; then
  id=${held#id:}
  id=${id%%,*}
  case "$id" in
    0) ;;
    *[!0-9]* | '') echo "wine-run.sh: unexpected prefix resource '$held'" >&2; exit 2 ;;
    *) export WINEPREFIX="$WINEPREFIX-$id" ;;
  esac
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

exec 3> >(exec cat)
reader=$!
pipe=$(readlink "/proc/$$/fd/3")
wine "$@" >&3 2>&3 3>&-
rc=$?
exec 3>&-
for _ in $(seq 50); do kill -0 "$reader" 2>/dev/null || exit $rc; sleep 0.1; done

# Something the program started still holds its output: name it, and let the
# reader go (what the program itself wrote has been read by now).
strays=0
seen=" "
for fd in /proc/[0-9]*/fd/[0-2]; do
  [ "$(readlink "$fd" 2>/dev/null)" = "$pipe" ] || continue
  pid=${fd#/proc/}
  pid=${pid%%/*}
  case "$seen" in *" $pid "*) continue ;; esac
  seen="$seen$pid "
  [ "$pid" != "$reader" ] || continue
  cmd=$(tr "\0" " " <"/proc/$pid/cmdline" 2>/dev/null | sed "s/ *$//")
  case "${cmd,,}" in
    'c:\windows\'*) echo "wine-run.sh: Wine's own process $pid ($cmd) keeps the output open; not waiting for it" ;;
    *) echo "wine-run.sh: process $pid ($cmd) outlived the program and still holds its output"; strays=1 ;;
  esac
done
kill "$reader" 2>/dev/null
if [ $strays -ne 0 ] && [ $rc -eq 0 ]; then exit 1; fi
exit $rc
