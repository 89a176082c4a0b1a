# A private PostgreSQL cluster for the tests and benchmarks: initdb and pg_ctl
# run as the `postgres` user (the cluster refuses root), it listens on
# 127.0.0.1 only on a free port, logins use scram-sha-256 passwords, and a
# temporary unixODBC configuration names the `PostgreSQL Unicode` driver.
#
# Exported for the tests:
#   VANTOREL_PG_HOST, VANTOREL_PG_PORT      where the cluster listens
#   VANTOREL_PG_USER, VANTOREL_PG_PASSWORD  a superuser of the cluster
#   VANTOREL_PG_DSN                         ODBC data source (database postgres)
#   VANTOREL_PG_LOG                         the server log (every statement)
#   ODBCSYSINI, ODBCINI                     the temporary unixODBC configuration

VANTOREL_PG_DIR=""

_pg_bin() {
  local dir
  for dir in /usr/lib/postgresql/*/bin; do
    [ -x "$dir/pg_ctl" ] && { echo "$dir"; return 0; }
  done
  echo "postgres: no PostgreSQL server binaries found" >&2
  return 1
}

# Runs a command as the cluster's owner.
_pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

_pg_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

peer_start_postgres() {
  local bin port password driver
  bin=$(_pg_bin) || return 1
  driver=$(ls /usr/lib/*/odbc/psqlodbcw.so 2>/dev/null | head -n 1)
  [ -n "$driver" ] || { echo "postgres: psqlodbcw.so not found" >&2; return 1; }

  VANTOREL_PG_DIR=$(mktemp -d /tmp/vantorel-pg.XXXXXX) || return 1
  [ "$(id -u)" -eq 0 ] && chown postgres: "$VANTOREL_PG_DIR"
  password=$(python3 -c 'import secrets; print(secrets.token_urlsafe(18))')
  (umask 077 && printf '%s\n' "$password" >"$VANTOREL_PG_DIR/pwfile")
  [ "$(id -u)" -eq 0 ] && chown postgres: "$VANTOREL_PG_DIR/pwfile"

  _pg_as_owner "$bin/initdb" -D "$VANTOREL_PG_DIR/data" -U vantorel_test \
      --pwfile="$VANTOREL_PG_DIR/pwfile" -A scram-sha-256 -E UTF8 --locale=C.UTF-8 \
      --no-sync >"$VANTOREL_PG_DIR/initdb.log" 2>&1 ||
    { cat "$VANTOREL_PG_DIR/initdb.log" >&2; return 1; }
  rm -f "$VANTOREL_PG_DIR/pwfile"

  # Another process may take the port between probing and binding: retry.
  local attempt
  for attempt in 1 2 3; do
    port=$(_pg_free_port) || return 1
    local options="-c listen_addresses=127.0.0.1 -p $port -k $VANTOREL_PG_DIR -c log_statement=all"
    options+=" -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
    if _pg_as_owner "$bin/pg_ctl" -D "$VANTOREL_PG_DIR/data" -l "$VANTOREL_PG_DIR/server.log" -w -t 60 \
        -o "$options" start >/dev/null; then
      break
    fi
    port=""
  done
  [ -n "$port" ] || { cat "$VANTOREL_PG_DIR/server.log" >&2; return 1; }

  cat >"$VANTOREL_PG_DIR/odbcinst.ini" <<EOF
[PostgreSQL Unicode]
Description=PostgreSQL ODBC driver (Unicode version)
Driver=$driver
EOF
  cat >"$VANTOREL_PG_DIR/odbc.ini" <<EOF
[vantorel]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$port
Database=postgres
EOF

  export VANTOREL_PG_HOST=127.0.0.1
  export VANTOREL_PG_PORT=$port
  export VANTOREL_PG_USER=vantorel_test
  export VANTOREL_PG_PASSWORD=$password
  export VANTOREL_PG_DSN=vantorel
  export VANTOREL_PG_LOG=$VANTOREL_PG_DIR/server.log
  export ODBCSYSINI=$VANTOREL_PG_DIR
  export ODBCINI=$VANTOREL_PG_DIR/odbc.ini
  echo "postgres: cluster on 127.0.0.1:$port ($VANTOREL_PG_DIR)"
}

peer_stop_postgres() {
  [ -n "$VANTOREL_PG_DIR" ] || return 0
  local bin
  if bin=$(_pg_bin) && [ -f "$VANTOREL_PG_DIR/data/postmaster.pid" ]; then
    _pg_as_owner "$bin/pg_ctl" -D "$VANTOREL_PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$VANTOREL_PG_DIR"
  VANTOREL_PG_DIR=""
}
