# PostgreSQL cluster steps shared by the test peer and the local run: initdb
# and pg_ctl run as the `postgres` user when called as root (the server
# refuses root), the cluster listens on 127.0.0.1 only and logins use
# scram-sha-256 passwords.

pg_bin() {
  local dir
  for dir in /usr/lib/postgresql/*/bin; do
    [ -x "$dir/pg_ctl" ] && { echo "$dir"; return 0; }
  done
  echo "postgres: no PostgreSQL server binaries found" >&2
  return 1
}

# Runs a command as the cluster's owner.
pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

pg_odbc_driver() {
  local driver
  driver=$(ls /usr/lib/*/odbc/psqlodbcw.so 2>/dev/null | head -n 1)
  [ -n "$driver" ] || { echo "postgres: psqlodbcw.so not found" >&2; return 1; }
  echo "$driver"
}

# pg_init_cluster DIR SUPERUSER PASSWORD: a new cluster in DIR/data, owned by
# the user the server runs as.
pg_init_cluster() {
  local dir=$1 superuser=$2 password=$3 bin
  bin=$(pg_bin) || return 1
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  (umask 077 && printf '%s\n' "$password" >"$dir/pwfile")
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir/pwfile"
  pg_as_owner "$bin/initdb" -D "$dir/data" -U "$superuser" --pwfile="$dir/pwfile" \
      -A scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1
  local status=$?
  rm -f "$dir/pwfile"
  [ $status -eq 0 ] || { cat "$dir/initdb.log" >&2; return 1; }
}

# pg_start_cluster DIR PORT [server options...]: starts DIR/data on
# 127.0.0.1:PORT with its socket in DIR and its log in DIR/server.log. On a
# failed start it names the log and shows its end: pg_ctl itself only says
# "Examine the log output.", and the usual cause, another server on the port,
# shows only there.
pg_start_cluster() {
  local dir=$1 port=$2 bin
  shift 2
  bin=$(pg_bin) || return 1
  local options="-c listen_addresses=127.0.0.1 -p $port -k $dir $*"
  pg_as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "$options" \
      start >/dev/null && return 0
  {
    echo "postgres: the cluster did not start on 127.0.0.1:$port; the end of its log $dir/server.log:"
    tail -n 10 "$dir/server.log" | sed 's/^/  /'
    echo "postgres: when another server holds port $port, VANTOREL_PG_PORT=<port> picks another one"
  } >&2
  return 1
}

# pg_stop_cluster DIR [mode]
pg_stop_cluster() {
  local dir=$1 mode=${2:-fast} bin
  bin=$(pg_bin) || return 1
  [ -f "$dir/data/postmaster.pid" ] || return 0
  pg_as_owner "$bin/pg_ctl" -D "$dir/data" -m "$mode" -w stop >/dev/null 2>&1
}

# pg_write_odbc_config DIR PORT DSN...: odbcinst.ini naming the Unicode driver
# and odbc.ini with one data source per name, all on database postgres.
pg_write_odbc_config() {
  local dir=$1 port=$2 driver name
  shift 2
  driver=$(pg_odbc_driver) || return 1
  cat >"$dir/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Description=PostgreSQL ODBC driver (Unicode version)
Driver=$driver
INI
  : >"$dir/odbc.ini"
  for name in "$@"; do
    cat >>"$dir/odbc.ini" <<INI
[$name]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$port
Database=postgres
INI
  done
}

pg_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

pg_new_password() {
  python3 -c 'import secrets; print(secrets.token_urlsafe(18))'
}
