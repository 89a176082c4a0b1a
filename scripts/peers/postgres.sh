# A private PostgreSQL cluster for the tests and benchmarks on a free port of
# 127.0.0.1, with a temporary unixODBC configuration naming the
# `PostgreSQL Unicode` driver.
#
# Exported for the tests:
#   VANTOREL_PG_HOST, VANTOREL_PG_PORT      where the cluster listens
#   VANTOREL_PG_USER, VANTOREL_PG_PASSWORD  a superuser of the cluster
#   VANTOREL_PG_DSN                         ODBC data source (database postgres)
#   VANTOREL_PG_LOG                         the server log (every statement)
#   ODBCSYSINI, ODBCINI                     the temporary unixODBC configuration
#
# VANTOREL_PG_MAX_CONNECTIONS, when set, lowers the server's max_connections
# and leaves the fewest slots for background processes (one autovacuum
# worker, no parallel workers, no WAL senders). The shared lock table holds 64
# locks for each of these slots, so it shrinks to about a third of its size
# with the same connections: tests that must overflow that table do so with a
# small schema.

# shellcheck source=../lib/postgres.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/postgres.sh"

VANTOREL_PG_DIR=""

peer_start_postgres() {
  local port password
  pg_odbc_driver >/dev/null || return 1
  VANTOREL_PG_DIR=$(mktemp -d /tmp/vantorel-pg.XXXXXX) || return 1
  password=$(pg_new_password) || return 1
  pg_init_cluster "$VANTOREL_PG_DIR" vantorel_test "$password" || return 1

  # Another process may take the port between probing and binding: retry.
  local attempt
  for attempt in 1 2 3; do
    port=$(pg_free_port) || return 1
    pg_start_cluster "$VANTOREL_PG_DIR" "$port" -c log_statement=all \
        -c fsync=off -c synchronous_commit=off -c full_page_writes=off \
        ${VANTOREL_PG_MAX_CONNECTIONS:+-c max_connections=$VANTOREL_PG_MAX_CONNECTIONS -c autovacuum_max_workers=1 \
          -c max_worker_processes=0 -c max_wal_senders=0} && break
    port=""
  done
  [ -n "$port" ] || { cat "$VANTOREL_PG_DIR/server.log" >&2; return 1; }
  pg_write_odbc_config "$VANTOREL_PG_DIR" "$port" vantorel || return 1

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
  pg_stop_cluster "$VANTOREL_PG_DIR" immediate || true
  rm -rf "$VANTOREL_PG_DIR"
  VANTOREL_PG_DIR=""
}
