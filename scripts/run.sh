#!/usr/bin/env bash
# Installs what is missing, builds an optimised tree, keeps a local PostgreSQL
# cluster under var/ running, writes a demo instance beside it and starts the
# server in the console with `-run`.
#
#   VANTOREL_VAR      where the cluster, the ODBC files and the instance live (default var/)
#   VANTOREL_PG_PORT  the cluster's port on 127.0.0.1 (default 54329)
set -euo pipefail
VANTOREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$VANTOREL_ROOT/scripts/lib/packages.sh"
source "$VANTOREL_ROOT/scripts/lib/postgres.sh"

ensure_packages

build_dir=${VANTOREL_BUILD_ROOT:-$VANTOREL_ROOT/build}/release
cmake -S "$VANTOREL_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j "$(nproc)" --target vantorel

var=${VANTOREL_VAR:-$VANTOREL_ROOT/var}
port=${VANTOREL_PG_PORT:-54329}
mkdir -p "$var/pg" "$var/odbc" "$var/instance"
var=$(cd "$var" && pwd)

if [ "$(id -u)" -eq 0 ] && ! runuser -u postgres -- test -x "$var/pg"; then
  echo "run: the postgres user cannot reach $var/pg; set VANTOREL_VAR to a folder it can reach" >&2
  exit 1
fi

# The cluster's superuser; its password is made once and kept readable by the owner only.
secret="$var/pg.password"
if [ ! -d "$var/pg/data" ]; then
  (umask 077 && pg_new_password >"$secret")
  pg_init_cluster "$var/pg" vantorel_admin "$(cat "$secret")"
  echo "run: new cluster in $var/pg"
fi
if ! pg_as_owner "$(pg_bin)/pg_ctl" -D "$var/pg/data" status >/dev/null 2>&1; then
  pg_start_cluster "$var/pg" "$port"
  echo "run: cluster on 127.0.0.1:$port"
fi
trap 'pg_stop_cluster "$var/pg"' EXIT

pg_write_odbc_config "$var/odbc" "$port" vantorel vantorelQuery
export ODBCSYSINI=$var/odbc
export ODBCINI=$var/odbc/odbc.ini

# The demo instance: its settings name the data source and the login above.
instance=$var/instance
printf 'namedinstancesonly\ndemo\n' >"$instance/instances.cfg"
(umask 077 && cat >"$instance/demo.cfg" <<CFG
dsn=vantorel
db_userid=vantorel_admin
db_password=$(cat "$secret")
CFG
)
cp "$VANTOREL_ROOT/data/czech.msg" "$instance/"
cp "$VANTOREL_ROOT/data/MIMEs" "$instance/"

VANTOREL_BASE_DIR=$instance/ "$build_dir/src/main/vantorel" -run -i demo
