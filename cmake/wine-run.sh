#!/usr/bin/env bash
# Runs a Windows program under Wine with the build tree's own prefix.
# WINEPREFIX may be set by the caller; otherwise it is <build-win>/wineprefix,
# found from this script's location relative to the program run.
# When ctest hands out prefixes as a resource (scripts/test.sh writes the list
# of them), each test holds one of several prefixes ("wineprefix", ids 0, 1,
# ...): prefix 0 is WINEPREFIX itself, prefix N is WINEPREFIX-N, so that tests
# running side by side never share a registry or a Wine server.
#
# The program's output and errors reach the caller through readers of their
# own: Wine starts some of its own programs on demand (the desktop, the
# console host, its services) and they inherit the output of whoever needed
# them first. Were that the caller's pipe, ctest would wait for it to close
# long after the test ended. So the readers end at the latest a few seconds
# after the program, and whatever still holds its output then is named on
# standard error. The program itself takes this process's place (exec): its
# exit status is the caller's, and a signal to this process reaches it.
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
readers=$!
exec 4> >(exec cat >&2)
readers="$readers $!"
out=$(readlink "/proc/$$/fd/3")
err=$(readlink "/proc/$$/fd/4")
program=$$

# alive PID: the process runs (an ended one waiting to be collected does not).
alive() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# The watcher: once the program has ended, the readers get five seconds to
# drain what it wrote; then what still holds the output is named and the
# readers go.
(
  exec 3>&- 4>&- </dev/null >/dev/null
  while alive "$program"; do sleep 0.2; done
  for _ in $(seq 50); do
    reading=0
    for r in $readers; do alive "$r" && reading=1; done
    [ $reading -eq 1 ] || exit 0
    sleep 0.1
  done
  seen=" "
  for fd in /proc/[0-9]*/fd/[0-2]; do
    link=$(readlink "$fd" 2>/dev/null) || continue
    [ "$link" = "$out" ] || [ "$link" = "$err" ] || continue
    pid=${fd#/proc/}
    pid=${pid%%/*}
    case "$seen" in *" $pid "*) continue ;; esac
    seen="$seen$pid "
    case " $readers " in *" $pid "*) continue ;; esac
    cmd=$(tr "\0" " " <"/proc/$pid/cmdline" 2>/dev/null | sed "s/ *$//")
    case "${cmd,,}" in
      'c:\windows\'*) echo "wine-run.sh: Wine's own process $pid ($cmd) keeps the output open; not waiting for it" >&2 ;;
      *) echo "wine-run.sh: process $pid ($cmd) outlived the program and still holds its output" >&2 ;;
    esac
  done
  kill $readers 2>/dev/null
) &
exec wine "$@" >&3 2>&4 3>&- 4>&-
