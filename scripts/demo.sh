#!/usr/bin/env bash
# Builds the native tree and runs featpost the way a user first meets it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x build/bin/featpost ]; then
  bash scripts/deps.sh
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build -j "$(nproc)"
fi
echo "\$ featpost -h"
build/bin/featpost -h || echo "(exit code $?)"
