#!/usr/bin/env bash
# Configures, builds and tests both trees: build/ (native) and build-win/
# (MinGW-w64, tests under Wine with a prefix of its own in build-win/wineprefix);
# then the native suite again in build-san/ (Debug, address and undefined-
# behaviour sanitizers, leak checking on) and each fuzz target for a short
# while on its corpus (build-fuzz/, see scripts/fuzz.sh). Between them, the
# installation tests (tests/install/): the Windows installers from install to
# removal under Wine, the Linux installation and packages.
# The native, Windows and sanitizer suites also run their PostgreSQL cases against a throwaway
# cluster in build/pgcluster (scripts/pg_cluster.sh), stopped at the end of the run whatever happens.
# Without a server those cases skip; under CI (CI=true) a server that cannot start, or a client
# built without libpq, is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/deps.sh

jobs=$(nproc)

# phase TITLE: a heading with the minutes and seconds since the run began.
phase() { printf '== %s [%d:%02d]\n' "$1" $((SECONDS / 60)) $((SECONDS % 60)); }
phase "native build"
# The product code optimised as released, without debug information; the test
# programs' own sources unoptimised (TAV_TEST_CXX_FLAGS): they build in a
# fraction of the time and run the same. The sanitizer tree below keeps line
# tables for its reports.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DTAV_TEST_CXX_FLAGS=-O0 >/dev/null
cmake --build build -j "$jobs"

phase "sanitizer build"
# -O1: instrumented code at a speed the whole suite can run at (the usual
# choice for these sanitizers); -g1: the line tables the reports need. GCC's
# may-be-uninitialized analysis is not reliable on instrumented optimised code
# (it trips over <regex>); the other builds keep it as an error.
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -Wno-maybe-uninitialized"
cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAV_BENCH=OFF \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-san -j "$jobs"

phase "windows build"
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAV_TEST_CXX_FLAGS=-O0 \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64-posix.cmake" >/dev/null
cmake --build build-win -j "$jobs"

export WINEPREFIX="$root/build-win/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# One prefix per test running side by side: build-win/wineprefix and copies of
# it (wineprefix-1, ...), handed out by ctest as the "wineprefix" resource.
prefixes=("$WINEPREFIX")
for i in $(seq 1 $((jobs - 1))); do prefixes+=("$WINEPREFIX-$i"); done
stop_wine() { for p in "${prefixes[@]}"; do WINEPREFIX=$p wineserver -k >/dev/null 2>&1 || true; done; }
pg_started=0
stop_pg() { [ $pg_started -eq 0 ] || bash scripts/pg_cluster.sh stop build/pgcluster || true; }
trap 'stop_wine; stop_pg' EXIT
trap 'exit 130' INT TERM HUP
phase "booting wine prefixes (${#prefixes[@]})"
# One persistent server per prefix, and Wine's own services started now with
# their output going nowhere: services started later by a test would inherit
# ctest's output pipes and keep it waiting after the test ended.
# The first is booted and its server left to end by itself (writing the
# registry out), so that the others start as exact copies of it.
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 </dev/null || true
timeout 120 wineserver -w >/dev/null 2>&1 || true
prefix_list="$root/build-win/wine-prefixes.json"
{
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"wineprefix": ['
  for i in "${!prefixes[@]}"; do
    [ "$i" -eq 0 ] || printf ', '
    printf '{"id": "%d", "slots": 1}' "$i"
  done
  printf ']}]}\n'
} >"$prefix_list"
for p in "${prefixes[@]}"; do
  if [ "$p" != "$WINEPREFIX" ]; then rm -rf "$p"; cp -a "$WINEPREFIX" "$p"; fi
  WINEPREFIX=$p wineserver -p >/dev/null 2>&1 </dev/null || true
  WINEPREFIX=$p wineboot >/dev/null 2>&1 </dev/null || true
done

status=0
phase "PostgreSQL test cluster"
unset TAV_TEST_PG_URI TAV_TEST_PG_PASSWORD
if pg_env=$(bash scripts/pg_cluster.sh start build/pgcluster); then
  pg_started=1
  eval "$pg_env"
elif [ "${CI:-}" = true ]; then
  echo "the PostgreSQL test cluster does not start: its cases cannot run" >&2
  status=1
else
  echo "no PostgreSQL test cluster: its cases are skipped" >&2
fi
if [ "${CI:-}" = true ] && ! grep -q -- -DZDB_WITH_POSTGRESQL build/build.ninja; then
  echo "the native client is built without its PostgreSQL backend (libpq not found): its cases cannot run" >&2
  status=1
fi
phase "native tests"
(cd build && ctest --output-on-failure -j "$jobs") || status=1
phase "windows tests (wine)"
# The Windows client reaches the same cluster through libpq.dll: Wine hands the
# test programs the environment as it is, TAV_TEST_PG_URI and TAV_TEST_PG_PASSWORD included.
if [ "${CI:-}" = true ] && [ ! -f build-win/bin/libpq.dll ]; then
  echo "the Windows client has no libpq.dll beside it: its PostgreSQL cases cannot run" >&2
  status=1
fi
(cd build-win && ctest --output-on-failure -j "$jobs" --resource-spec-file "$prefix_list") || status=1
stop_wine
phase "installations: Windows installers under Wine (a fresh prefix), Linux install and packages"
# Each test makes its own prefix or temporary directory and removes what it installed.
if cmake --build build-win -j "$jobs" --target installers >/dev/null; then
  bash tests/install/wine_install.sh build-win || status=1
else
  echo "the Windows installers do not build" >&2
  status=1
fi
bash tests/install/linux_install.sh build || status=1
phase "native tests under the sanitizers"
# Left out here: the cases whose point is size or the Windows side (loads of
# tens of thousands of elements so that a kill or signal lands mid-load; a
# Linux and a Windows load at once under Wine, which is not instrumented).
# Their code paths run instrumented in the smaller cases, and they run in full
# in the native and Windows suites above.
san_skip='AReloadKilledOrFailingLeavesTheEarlierLoadWhole|SignalDuringTheLoadEndsItAndCommitsNothing|^TwoWorkstations\.'
(cd build-san && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -E "$san_skip") || status=1
phase "fuzz targets (${FUZZ_CI_TIME:-10} s each)"
stop_pg
pg_started=0
FUZZ_BUILD_JOBS=$jobs bash scripts/fuzz.sh "${FUZZ_CI_TIME:-10}" || status=1

phase "end"
if [ $status -eq 0 ]; then echo "all trees: all tests passed, fuzz runs clean"; else echo "TESTS FAILED"; fi
exit $status
