#!/usr/bin/env bash
# Builds the fuzz targets (clang, tree build-fuzz/) and runs each for a while:
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# SECONDS defaults to 60 (or FUZZ_TIME); no TARGET runs them all. Each target
# works on its corpus build-fuzz/fuzz/corpus/<target> (seeds made by the
# project's writers at build time; new inputs are added there) with its
# dictionary; crashing inputs land in build-fuzz/fuzz/crashes/, a log per
# target in build-fuzz/fuzz/logs/. Targets run FUZZ_JOBS at a time (default:
# the processors). Exit status 1 when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-${FUZZ_TIME:-60}}
shift || true

if [ ! -f build-fuzz/build.ninja ]; then
  # Line tables are all a crash report needs.
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DTAV_FUZZ=ON -DTAV_BENCH=OFF >/dev/null
fi
cmake --build build-fuzz -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target fuzz_all

out="$root/build-fuzz/fuzz"
mkdir -p "$out/crashes" "$out/logs"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_ftable fuzz_ftconvert fuzz_ktab fuzz_dgn fuzz_msgfile fuzz_prd fuzz_prj
           fuzz_tablemap fuzz_getopt fuzz_normalize_path fuzz_schema_file fuzz_setup
           fuzz_colfile fuzz_tblx2tav fuzz_tav2tblx fuzz_remover fuzz_pg_dialect)
fi

# One target per processor at a time (FUZZ_JOBS), each for SECONDS; the
# results are printed in the targets' order once all have ended.
run_target() {
  local t=$1
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$out/crashes/$t-")
  [ -f "$root/fuzz/dict/$t.dict" ] && args+=(-dict="$root/fuzz/dict/$t.dict")
  mkdir -p "$out/corpus/$t"
  # The targets print what the readers print; keep it out of the way.
  if (cd "$out/logs" && ASAN_OPTIONS=detect_leaks=1 \
        "$root/build-fuzz/bin/$t" "${args[@]}" "$out/corpus/$t" >"$t.out" 2>"$t.log"); then
    echo ok >"$out/logs/$t.result"
  else
    echo FAILED >"$out/logs/$t.result"
  fi
}
jobs=${FUZZ_JOBS:-$(nproc)}
running=0
for t in "${targets[@]}"; do
  rm -f "$out/logs/$t.result"
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
wait || true

status=0
for t in "${targets[@]}"; do
  result=$(cat "$out/logs/$t.result" 2>/dev/null || echo FAILED)
  [ $result = ok ] || status=1
  stats=$(grep -E '^#[0-9]+' "$out/logs/$t.log" | tail -n 1 | sed -E 's/^#([0-9]+)[[:space:]]+[A-Z]+[[:space:]]+/execs=\1 /' || true)
  echo "$t: $result ($seconds s) $stats"
  [ $result = ok ] || tail -n 30 "$out/logs/$t.log"
done
exit $status
