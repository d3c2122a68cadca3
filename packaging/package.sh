#!/usr/bin/env bash
# Builds both trees and makes the packages:
#   build/packages/     tessera-tools_VERSION_amd64.deb, tessera-tools-VERSION-Linux.tar.gz
#   build-win/installers/  lotmap-setup.exe, zdb-setup.exe, xmsg-setup.exe
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && cpack -G "DEB;TGZ")

cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64-posix.cmake" >/dev/null
cmake --build build-win -j "$jobs" --target installers

echo "packages:"
ls -1 build/packages/*.deb build/packages/*.tar.gz build-win/installers/*.exe
