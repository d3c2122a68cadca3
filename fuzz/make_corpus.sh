#!/usr/bin/env bash
# Builds the seed corpora of the fuzz targets from the project's own writers:
#   make_corpus.sh SOURCE_DIR CAPTUREGEN SEEDGEN OUT_DIR
# OUT_DIR/<target>/ gets the seeds; the checked-in seeds of fuzz/seeds/ are
# copied beside them. Files already in OUT_DIR (inputs the fuzzer added) stay.
set -euo pipefail
src=$1 capturegen=$2 seedgen=$3 out=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

targets=(fuzz_ftable fuzz_ftconvert fuzz_ktab fuzz_dgn fuzz_msgfile fuzz_prd fuzz_prj
         fuzz_tablemap fuzz_getopt fuzz_normalize_path fuzz_schema_file fuzz_setup
         fuzz_colfile fuzz_tblx2tav fuzz_tav2tblx fuzz_remover fuzz_pg_dialect)
for t in "${targets[@]}"; do mkdir -p "$out/$t"; done

# Two small generated jobs: every element kind, and lines only.
"$capturegen" "$work/all" --elements 12 --categories 2 --features 3 --attributes 3 --seed 7 \
  --mix all --name job >/dev/null
"$capturegen" "$work/lines" --elements 5 --categories 1 --features 1 --attributes 1 --seed 3 \
  --mix lines --name job >/dev/null
for j in all lines; do
  cp "$work/$j/job.tbl" "$out/fuzz_ftable/$j.tbl"
  cp "$work/$j/job.tbl" "$out/fuzz_tblx2tav/$j.tbl"
  cp "$work/$j/job.dgn" "$out/fuzz_dgn/$j.dgn"
  cp "$work/$j/seed.dgn" "$out/fuzz_dgn/$j-seed.dgn"
  cp "$work/$j/job.txt" "$out/fuzz_setup/$j.txt"
  # The pointer file, the split mark, the attribute file (see fuzz_input.h).
  { cat "$work/$j/job.ptr"; printf '\n====\n'; cat "$work/$j/job.att"; } > "$out/fuzz_ktab/$j.pair"
done

"$seedgen" old-table "$out/fuzz_ftconvert/old.tbl"
cp "$out/fuzz_ftconvert/old.tbl" "$out/fuzz_tblx2tav/old.tbl"
"$seedgen" schemas "$out/fuzz_schema_file/schemas.zdb"

cp "$src/kit/config/tav_msg.msg" "$src/kit/config/tavdpmsg.msg" "$out/fuzz_msgfile/"
cp "$src/kit/config/tav.prd" "$out/fuzz_prd/"
cp "$src/kit/config/bulkload.col" "$out/fuzz_colfile/"
# The remover's message texts from its string table: reader byte 2, the
# pattern, then two inserts (see fuzz_remover.cpp).
sed -nE 's/^ *([0-9]+), "(.*)"$/\1 \2/p' "$src/remover/win32/remover.rc" |
  while read -r id text; do
    printf '\x02%s\0product\0C:\\dir' "$text" > "$out/fuzz_remover/text-$id"
  done
for d in "$src"/fuzz/seeds/*/; do cp "$d"* "$out/$(basename "$d")/"; done
