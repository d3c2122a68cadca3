#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests and benchmarks.
#
#   scripts/pg_cluster.sh start DIR   a new cluster in DIR (any earlier one there is stopped and
#                                     removed first); prints the two export lines below
#   scripts/pg_cluster.sh env DIR     prints the export lines of the running cluster in DIR
#   scripts/pg_cluster.sh stop DIR    fast shutdown of the cluster in DIR (nothing to stop is fine)
#
# Printed on standard output, for `eval "$(scripts/pg_cluster.sh start DIR)"`:
#   export TAV_TEST_PG_URI=postgresql://tav@127.0.0.1:PORT/postgres
#   export TAV_TEST_PG_PASSWORD=...
#
# The server runs as an unprivileged user: as root, the system user `tavpg` (created when
# missing, no login shell, no home); otherwise the calling user. It listens on 127.0.0.1 only,
# on a free port, with no Unix socket, and asks every connection for the password of the
# superuser role `tav` (scram-sha-256). The password is made fresh by each start and kept in
# DIR/password (mode 0600) for `env` until `stop`. TLS is offered with a certificate made for the run when
# openssl is at hand. The cluster is for tests: no fsync, nothing in it is worth keeping.
# The data directory is DIR/data when the server's user can reach DIR, else a private
# directory under ${TMPDIR:-/tmp}; `stop` removes it and leaves the server's log as DIR/server.log.
set -euo pipefail

die() { echo "pg_cluster.sh: $*" >&2; exit 1; }
usage() { echo "usage: pg_cluster.sh start|stop|env DIR" >&2; exit 2; }

[ $# -eq 2 ] || usage
cmd=$1
mkdir -p "$2" || die "cannot create $2"
dir=$(cd "$2" && pwd)

# The server binaries: on PATH (pg_ctl, initdb), else the newest Debian installation.
pg_bin() {
  if command -v initdb >/dev/null 2>&1 && command -v pg_ctl >/dev/null 2>&1; then
    dirname "$(command -v pg_ctl)"
    return
  fi
  local d
  d=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
  [ -n "$d" ] && [ -x "$d/initdb" ] || die "no PostgreSQL server found (install postgresql)"
  echo "$d"
}

server_user() {
  if [ "$(id -u)" -ne 0 ]; then id -un; return; fi
  if ! getent passwd tavpg >/dev/null; then
    # Two starts at once may both try: the loser finds the user there.
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
      --user-group tavpg >/dev/null 2>&1 || getent passwd tavpg >/dev/null ||
      die "cannot create the system user tavpg"
  fi
  echo tavpg
}

# as_server COMMAND...: runs the command as the server's user.
as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u tavpg -- "$@"; else "$@"; fi
}

print_env() {
  local port password
  port=$(cat "$dir/port" 2>/dev/null) || die "no cluster in $dir"
  password=$(cat "$dir/password" 2>/dev/null) || die "no cluster in $dir"
  echo "export TAV_TEST_PG_URI=postgresql://tav@127.0.0.1:$port/postgres"
  echo "export TAV_TEST_PG_PASSWORD=$password"
}

data_dir() { cat "$dir/datadir" 2>/dev/null || true; }

do_stop() {
  local data bin
  data=$(data_dir)
  [ -n "$data" ] || return 0
  bin=$(pg_bin)
  if [ -f "$data/postmaster.pid" ]; then
    as_server "$bin/pg_ctl" -D "$data" -m fast -w -t 60 stop >/dev/null 2>&1 ||
      [ ! -f "$data/postmaster.pid" ] || die "the server in $data does not stop"
  fi
  # $data is HOLDER/pg, HOLDER being DIR/data or the private directory made by start; the
  # server's log stays as DIR/server.log.
  cp "$(dirname "$data")/server.log" "$dir/server.log" 2>/dev/null || true
  rm -rf "$(dirname "$data")"
  rm -f "$dir/datadir" "$dir/port" "$dir/password"
}

# A port nobody listens on now; the start retries with another if one takes it meanwhile.
pick_port() {
  local port tries=0
  while [ $tries -lt 200 ]; do
    port=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
    tries=$((tries + 1))
  done
  die "no free port found"
}

do_start() {
  local bin user data password port tries
  bin=$(pg_bin)
  user=$(server_user)
  do_stop
  rm -rf "$dir/data" "$dir/password" "$dir/server.log"

  # The data directory, owned by the server's user and reachable by it.
  mkdir -m 0700 "$dir/data"
  [ "$(id -u)" -eq 0 ] && chown "$user:" "$dir/data"
  if as_server test -w "$dir/data"; then
    data=$dir/data
  else
    rmdir "$dir/data"
    data=$(mktemp -d "${TMPDIR:-/tmp}/tavpg-XXXXXX")
    [ "$(id -u)" -eq 0 ] && chown "$user:" "$data"
    as_server test -w "$data" || { rmdir "$data"; die "no directory the server's user $user can write"; }
  fi
  echo "$data/pg" >"$dir/datadir"
  local log=$data/server.log

  (umask 077 && od -An -tx1 -N18 /dev/urandom | tr -d ' \n' >"$dir/password")
  password=$(cat "$dir/password")
  [ ${#password} -eq 36 ] || die "cannot make a password"

  # initdb reads the password from a file only the server's user can read, removed at once.
  local pwfile=$data/.pw
  (umask 077 && printf '%s\n' "$password" >"$pwfile")
  [ "$(id -u)" -eq 0 ] && chown "$user:" "$pwfile"
  if ! as_server "$bin/initdb" -D "$data/pg" -U tav --pwfile="$pwfile" --auth-local=scram-sha-256 \
      --auth-host=scram-sha-256 --encoding=UTF8 --locale=C --no-sync >"$dir/initdb.log" 2>&1; then
    rm -f "$pwfile"
    cat "$dir/initdb.log" >&2
    do_stop
    die "initdb failed"
  fi
  rm -f "$pwfile"

  local ssl=off
  if command -v openssl >/dev/null 2>&1 &&
     as_server openssl req -new -x509 -days 2 -nodes -subj /CN=127.0.0.1 \
       -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
       -keyout "$data/pg/server.key" -out "$data/pg/server.crt" >/dev/null 2>&1; then
    ssl=on
  fi
  cat >>"$data/pg/postgresql.conf" <<EOF

# throwaway test cluster (scripts/pg_cluster.sh)
listen_addresses = '127.0.0.1'
unix_socket_directories = ''
password_encryption = 'scram-sha-256'
ssl = $ssl
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 60
shared_buffers = 64MB
EOF

  tries=0
  while :; do
    port=$(pick_port)
    if as_server "$bin/pg_ctl" -D "$data/pg" -l "$log" -w -t 60 -o "-p $port" start \
        >/dev/null 2>&1; then
      break
    fi
    tries=$((tries + 1))
    # Another program took the port between the look and the start: try the next one.
    if [ $tries -lt 5 ] && grep -q 'could not bind\|could not create any TCP/IP sockets' "$log"; then
      continue
    fi
    tail -n 20 "$log" >&2
    do_stop
    die "the server does not start"
  done
  echo "$port" >"$dir/port"
  echo "pg_cluster.sh: PostgreSQL on 127.0.0.1:$port (data $data/pg, log $log, tls $ssl)" >&2
  print_env
}

case "$cmd" in
  start) do_start ;;
  stop) do_stop ;;
  env)
    data=$(data_dir)
    [ -n "$data" ] && [ -f "$data/postmaster.pid" ] || die "no cluster running in $dir"
    print_env
    ;;
  *) usage ;;
esac
