#!/usr/bin/env bash
# Installs, with apt-get, whatever a fresh Debian machine lacks for both builds
# and their tests (clang and its runtime libraries for the fuzz targets,
# llvm for llvm-symbolizer in sanitizer reports, the PostgreSQL server and
# libpq for the client's second backend and its test cluster, NSIS for the
# Windows installers). Packages
# already present are skipped.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libssl-dev
  postgresql libpq-dev
  g++-mingw-w64-x86-64 wine wine64 nsis
  gdal-bin gdal-data libgdal-dev
  xvfb xdotool imagemagick
  clang libclang-rt-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# npm fetches the SQLite sources for the Windows build; nodejs ships it here.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
