# Shared by the benchmark scripts (bench/*/run.sh), sourced after they set
# bin, the directory of the built programs.

# bench_built PROGRAM...: each program is built in $bin, else the run stops (2).
bench_built() {
  local p
  for p in "$@"; do
    [ -x "$bin/$p" ] || { echo "run.sh: $bin/$p is missing: build the native tree first" >&2; exit 2; }
  done
}

# bench_tools TOOL...: each tool of the machine is there, else the run stops (2)
# naming its package.
bench_tools() {
  local p package
  for p in "$@"; do
    case $p in ogr2ogr) package=gdal-bin ;; /usr/bin/time) package=time ;; *) package=$p ;; esac
    command -v "$p" >/dev/null || { echo "run.sh: $p is needed ($package)" >&2; exit 2; }
  done
}

# bench_workdir NAME: a private temporary directory in $work (NAME-bench-XXXXXX)
# with a registry stand-in and a ZDB product directory of its own, and nothing
# of the caller's project, schema password, GUI mode, status files, SQL trace
# or test knobs. The caller removes it (its trap).
bench_workdir() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1-bench-XXXXXX")
  mkdir -p "$work/zdb"
  export TAV_REGISTRY_ROOT="$work/registry" ZDB_HOME="$work/zdb"
  unset CALLEDBYGUI TESSBULK_TEMP_DIR temp TAVSQL ACTIVEPROJECT TAVPRJFILE SCHEMAPWD \
    TAV_FILE_FAULT TAV_BATCH_ELEMENTS || true
}

# bench_pg_cluster: starts a PostgreSQL test cluster in $work/cluster for the
# run and sets TAV_TEST_PG_URI and TAV_TEST_PG_PASSWORD, PGPASSWORD, hostport
# (HOST:PORT), direct (the URI) and pg (GDAL's connection string);
# bench_pg_stop stops it (from the script's clean-up).
bench_pg_cluster() {
  eval "$(bash "$root/scripts/pg_cluster.sh" start "$work/cluster")"
  export PGPASSWORD=$TAV_TEST_PG_PASSWORD
  hostport=${TAV_TEST_PG_URI#*@}
  hostport=${hostport%%/*}
  direct=$TAV_TEST_PG_URI
  pg="PG:host=${hostport%:*} port=${hostport##*:} dbname=${direct##*/} user=tav"
}
bench_pg_stop() { bash "$root/scripts/pg_cluster.sh" stop "$work/cluster" >/dev/null 2>&1 || true; }

# measure LABEL COMMAND...: runs the command, keeps "wall KB user sys" (seconds,
# kilobytes) in $work/LABEL.time; a command that fails stops the run (1).
measure() {
  local label=$1; shift
  if ! /usr/bin/time -f "%e %M %U %S" -o "$work/$label.time" "$@" >"$work/$label.out" 2>"$work/$label.err" </dev/null; then
    echo "run.sh: $label failed:" >&2
    tail -n 20 "$work/$label.out" "$work/$label.err" >&2
    exit 1
  fi
}

# field LABEL N: the Nth value of what measure kept (1 wall, 2 KB, 3 user, 4 sys).
field() { cut -d' ' -f"$2" "$work/$1.time"; }
# cpu LABEL: processor time, user plus system.
cpu() { awk '{ printf "%.2f", $3 + $4 }' "$work/$1.time"; }

# bench_ogr_lines N DGN: a design file of N line elements written by ogr2ogr
# (through a CSV of their geometry in $work).
bench_ogr_lines() {
  local n=$1 dgn=$2
  awk -v n="$n" 'BEGIN {
    print "id,WKT";
    for (i = 1; i <= n; i++) {
      x = (i * 37) % 1000000; y = (i * 101) % 1000000;
      printf "%d,\"LINESTRING (%d %d,%d %d)\"\n", i, x, y, x + 15, y + 9;
    }
  }' > "$work/lines.csv"
  # The design file format has no attribute fields: ogr2ogr says so and writes the lines.
  ogr2ogr -f DGN "$dgn" "$work/lines.csv" -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO \
    -select "" >/dev/null 2>&1 || { echo "run.sh: ogr2ogr cannot write the design file" >&2; exit 1; }
}
