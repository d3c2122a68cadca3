#!/usr/bin/env bash
# Configures, builds and tests both trees: build/ (native) and build-win/
# (MinGW-w64, tests under Wine with a prefix of its own in build-win/wineprefix).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/deps.sh

jobs=$(nproc)

echo "== native build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

echo "== windows build"
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64-posix.cmake" >/dev/null
cmake --build build-win -j "$jobs"

export WINEPREFIX="$root/build-win/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
echo "== booting wine prefix"
# One persistent server, and Wine's own services started now with their output
# going nowhere: services started later by a test would inherit ctest's output
# pipes and keep it waiting after the test ended.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null || true
wineboot -i >/dev/null 2>&1 </dev/null || true

status=0
echo "== native tests"
(cd build && ctest --output-on-failure -j "$jobs") || status=1
echo "== windows tests (wine)"
(cd build-win && ctest --output-on-failure) || status=1

if [ $status -eq 0 ]; then echo "both builds: all tests passed"; else echo "TESTS FAILED"; fi
exit $status
