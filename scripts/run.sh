#!/usr/bin/env bash
# Installs what is missing, builds an optimised tree, keeps a local PostgreSQL
# cluster under var/ running, writes a demo instance beside it (once: later
# runs keep the files as the user left them) and starts the server in the
# console with `-run`.
#
#   VANTOREL_VAR        where the cluster, the ODBC files and the instance live (default var/)
#   VANTOREL_PG_PORT    the cluster's port on 127.0.0.1 (default 54329)
#   VANTOREL_HTTP_PORT  the demo site's port on 127.0.0.1 when demo.cfg is written (default 8080)
#   VANTOREL_RUN_BUILD  a build tree that holds src/main/vantorel already; nothing is built then
set -euo pipefail
VANTOREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$VANTOREL_ROOT/scripts/lib/packages.sh"
source "$VANTOREL_ROOT/scripts/lib/postgres.sh"
source "$VANTOREL_ROOT/scripts/lib/demo.sh"

ensure_packages

if [ -n "${VANTOREL_RUN_BUILD:-}" ]; then
  build_dir=$VANTOREL_RUN_BUILD
  [ -x "$build_dir/src/main/vantorel" ] || { echo "run: no program $build_dir/src/main/vantorel" >&2; exit 1; }
else
  build_dir=${VANTOREL_BUILD_ROOT:-$VANTOREL_ROOT/build}/release
  cmake -S "$VANTOREL_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$build_dir" -j "$(nproc)" --target vantorel
fi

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

# The demo's own cluster login: it may create databases and roles but is no
# superuser. odbc.ini holds it for the data sources; the core database and
# the instance both reach the cluster through them.
odbc=$var/odbc
demo_write_odbc_files "$odbc" "$port" vantorel
login=$(demo_ini_value "$odbc/odbc.ini" vantorel Username)
password=$(demo_ini_value "$odbc/odbc.ini" vantorel Password)
if [ -n "$login" ] && [ -n "$password" ]; then
  demo_ensure_login "$port" vantorel_admin "$(cat "$secret")" "$login" "$password"
else
  echo "run: $odbc/odbc.ini names no Username and Password for vantorel; the cluster's logins are left as they are" \
      "(remove the file to have it written with the demo's login)" >&2
fi
unset password
odbc_port=$(demo_ini_value "$odbc/odbc.ini" vantorel Port)
if [ "$odbc_port" != "$port" ]; then
  echo "run: $odbc/odbc.ini names port ${odbc_port:-none}, the cluster listens on $port; edit or remove the file" >&2
fi
export ODBCSYSINI=$odbc
export ODBCINI=$odbc/odbc.ini

instance=$var/instance
demo_write_instance "$instance" "$VANTOREL_ROOT/data/definitions/"
cp "$VANTOREL_ROOT/data/czech.msg" "$instance/"
cp "$VANTOREL_ROOT/data/MIMEs" "$instance/"
# The web root with its pages, the default file store beside it (filesroot)
# and the SAVE-FILE folder.
mkdir -p "$instance/www" "$instance/files" "$instance/save"
demo_write_pages "$instance/www" "$VANTOREL_ROOT/data/www"

# The first run starts the instance once until its site answers, saves the
# demo user and one invoice through an actions request as the built-in user
# "system" (the instance's only user logs in without credentials from
# loopback), writes curl's settings for the demo user (its password in a
# file only the owner may read) once it stopped; the start after that loads
# the demo user with the others.
if demo_wants_user "$instance/demo.cfg" "$var/demo.curl"; then
  echo "run: a first start prepares the databases; the demo user and an invoice are saved after it"
  VANTOREL_BASE_DIR=$instance/ "$build_dir/src/main/vantorel" -run -i demo &
  first_start=$!
  trap 'kill -INT "$first_start" 2>/dev/null; wait "$first_start"; pg_stop_cluster "$var/pg"' EXIT
  http_port=$(sed -n 's/^[[:space:]]*port[[:space:]]*=[[:space:]]*\([0-9]*\).*/\1/p' "$instance/demo.cfg" | tail -n 1)
  demo_password=$(pg_new_password)
  if ! demo_wait_for_site "$http_port" "$first_start"; then
    echo "run: the instance did not answer http://127.0.0.1:$http_port/serverinfo; the next run tries again" >&2
    exit 1
  fi
  if ! seeded=$(demo_seed "$http_port" "$first_start" "$demo_password"); then
    printf 'run: the demo user and invoice were not saved; the reply:\n%s\n' \
        "$seeded" >&2
    exit 1
  fi
  kill -INT "$first_start" 2>/dev/null || true
  wait "$first_start" || true
  trap 'pg_stop_cluster "$var/pg"' EXIT
  # Written once the first start is gone: whoever waits for the file finds
  # the instance that loaded the demo user.
  (umask 077 && printf 'user = "demo:%s"\n' "$demo_password" >"$var/demo.curl")
  echo "run: the demo user is demo; curl logs in as it with -K $var/demo.curl"
  unset demo_password seeded
fi

VANTOREL_BASE_DIR=$instance/ "$build_dir/src/main/vantorel" -run -i demo
