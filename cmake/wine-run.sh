#!/usr/bin/env bash
# Runs a Windows program under Wine with the build tree's own prefix.
# WINEPREFIX may be set by the caller; otherwise it is <build-win>/wineprefix,
# found from this script's location relative to the program run.
# When ctest hands out prefixes as a resource (scripts/test.sh writes the list
# of them), each test holds one of several prefixes ("wineprefix", ids 0, 1,
# ...): prefix 0 is WINEPREFIX itself, prefix N is WINEPREFIX-N, so that tests
# running side by side never share a registry or a Wine server.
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
exec wine "$@"
