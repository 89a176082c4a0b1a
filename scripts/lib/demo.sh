# The demo instance of scripts/run.sh: its data sources, its cluster login and
# its settings. Every file here is written only when it is missing, so that a
# later run keeps what the user changed; the files that hold a password are
# created readable by their owner only.

# demo_ini_value FILE SECTION KEY: the value of KEY in [SECTION] of an ini
# file (keys compared without case, as unixODBC does), or nothing.
demo_ini_value() {
  awk -v section="[$2]" -v key="$3" '
    /^[ \t]*\[/ { gsub(/[ \t]/, ""); inside = (tolower($0) == tolower(section)); next }
    inside {
      at = index($0, "=")
      if (at == 0) next
      name = substr($0, 1, at - 1); gsub(/^[ \t]+|[ \t]+$/, "", name)
      if (tolower(name) != tolower(key)) next
      value = substr($0, at + 1); gsub(/^[ \t]+|[ \t]+$/, "", value)
      print value; exit
    }' "$1"
}

# demo_write_odbc_files DIR PORT LOGIN: odbcinst.ini naming the Unicode
# driver, and odbc.ini (0600) with the data sources the instance uses, each
# carrying the login and a new random password. The program then reaches the
# cluster with no password on its command line or in its settings.
demo_write_odbc_files() {
  local dir=$1 port=$2 login=$3 driver password name
  if [ ! -e "$dir/odbcinst.ini" ]; then
    driver=$(pg_odbc_driver) || return 1
    printf '[PostgreSQL Unicode]\nDescription=PostgreSQL ODBC driver (Unicode version)\nDriver=%s\n' "$driver" \
        >"$dir/odbcinst.ini"
  fi
  [ -e "$dir/odbc.ini" ] && return 0
  password=$(pg_new_password) || return 1
  (
    umask 077
    for name in vantorel vantorelQuery; do
      printf '[%s]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=%s\nDatabase=postgres\n' "$name" "$port"
      printf 'Username=%s\nPassword=%s\n' "$login" "$password"
    done >"$dir/odbc.ini"
  )
}

# demo_sql_literal TEXT: TEXT as a quoted SQL literal (standard strings).
demo_sql_literal() {
  local quote="'"
  printf "'%s'" "${1//$quote/$quote$quote}"
}

# demo_ensure_login PORT SUPERUSER SUPERUSER_PASSWORD LOGIN PASSWORD: makes
# LOGIN a login of the cluster that may create databases and roles (the core
# database, the instance's databases and the role accounts) but is no
# superuser, with PASSWORD. Passwords travel through a 0600 password file and
# standard input, never through a command line.
demo_ensure_login() {
  local port=$1 superuser=$2 superuser_password=$3 login=$4 password=$5 passfile status=0
  passfile=$(mktemp) || return 1  # mktemp creates it 0600
  printf '*:*:*:%s:%s\n' "$superuser" "$(printf '%s' "$superuser_password" | sed 's/[\\:]/\\&/g')" >"$passfile"
  # The file goes whatever the outcome (under set -e too).
  PGPASSFILE=$passfile psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U "$superuser" -d postgres \
      -v login="$login" >/dev/null <<SQL || status=$?
SELECT format('CREATE ROLE %I', :'login')
  WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'login') \gexec
SELECT format('ALTER ROLE %I LOGIN NOSUPERUSER CREATEDB CREATEROLE PASSWORD %L', :'login',
              $(demo_sql_literal "$password")) \gexec
SQL
  rm -f "$passfile"
  return $status
}

# The first line of a demo.cfg that this script wrote: only such an instance
# gets the demo user.
DEMO_CFG_MARK="# The demo instance of scripts/run.sh, which writes this file only when it is"

# demo_write_instance DIR DEFINITIONS: instances.cfg naming the one instance
# `demo`, and demo.cfg (0600): the data source above, the definitions folder,
# ports that need no privilege on 127.0.0.1 only (the web site's port is
# VANTOREL_HTTP_PORT, default 8080), no certificate source, so that the demo
# never asks a public certificate authority, a web site for any host name
# that serves DIR/www/ (index.htm its home page), in a new file only to users
# who logged in with the login form, and the SAVE-FILE folder DIR/save/; a
# new file keeps stored file names without extensions, as the demo's empty
# store has them. A demo.cfg written before gains the site's lines it lacks
# (guests allowed, as before) and keeps everything else.
demo_write_instance() {
  local dir=$1 definitions=$2 http_port=${VANTOREL_HTTP_PORT:-8080}
  [ -e "$dir/instances.cfg" ] || printf 'namedinstancesonly\ndemo\n' >"$dir/instances.cfg"
  if [ ! -e "$dir/demo.cfg" ]; then
    (
      umask 077
      cat >"$dir/demo.cfg" <<CFG
$DEMO_CFG_MARK
# missing. The cluster login is that of the data source (odbc.ini beside it).
dsn=vantorel
daddir=$definitions
sport=8443
certsource=none
# Pages only for users who logged in, with the login form of www/login.htm.
allowguest=false
default_auth=form
# The store is empty: its file names carry no extensions. (Turning this on
# for a store whose names have them would rename the stored files.)
no_file_extension=true
CFG
    )
  fi
  [ -z "$(tail -c 1 "$dir/demo.cfg")" ] || echo >>"$dir/demo.cfg"  # a last line without its line break
  demo_add_setting "$dir/demo.cfg" port "$http_port"
  demo_add_setting "$dir/demo.cfg" ips 127.0.0.1
  demo_add_setting "$dir/demo.cfg" hostname '*'
  demo_add_setting "$dir/demo.cfg" webroot "$dir/www/"
  demo_add_setting "$dir/demo.cfg" homepage index.htm
  demo_add_setting "$dir/demo.cfg" allowguest true
  demo_add_setting "$dir/demo.cfg" savefiledir "$dir/save/"
  # The file store lies outside the web root, so that no stored file is
  # served as a static file.
  demo_add_setting "$dir/demo.cfg" filesroot "$dir/files/"
}

# demo_write_pages WWW SOURCE: the web root's pages (the home page, the
# script demo and the login, access-denied and upload-result templates)
# copied from SOURCE when missing.
demo_write_pages() {
  local www=$1 source=$2 page
  for page in index.htm login.htm access-denied.htm retrieve.htm hello.vnp; do
    [ -e "$www/$page" ] || cp "$source/$page" "$www/"
  done
}

# demo_wants_user CFG PASSWORD_FILE: whether the instance of CFG (one this
# script wrote) has not been given its demo user yet.
demo_wants_user() {
  [ ! -e "$2" ] && [ "$(head -n 1 "$1")" = "$DEMO_CFG_MARK" ]
}

# demo_psql PORT SUPERUSER SUPERUSER_PASSWORD DATABASE [PSQL OPTION ...]:
# psql as SUPERUSER on DATABASE, its password in a 0600 password file, the
# statements from standard input.
demo_psql() {
  local port=$1 superuser=$2 superuser_password=$3 database=$4 passfile status=0
  shift 4
  passfile=$(mktemp) || return 1  # mktemp creates it 0600
  printf '*:*:*:%s:%s\n' "$superuser" "$(printf '%s' "$superuser_password" | sed 's/[\\:]/\\&/g')" >"$passfile"
  PGPASSFILE=$passfile psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U "$superuser" -d "$database" "$@" ||
      status=$?
  rm -f "$passfile"
  return $status
}

# demo_wait_for_users PORT SUPERUSER SUPERUSER_PASSWORD DATABASE PID: waits
# until the users register of DATABASE holds the system user (key 0), which
# the instance writes once it has prepared its databases. False when the
# program PID ended first or five minutes passed.
demo_wait_for_users() {
  local port=$1 superuser=$2 superuser_password=$3 database=$4 pid=$5 waited=0 found
  while [ "$waited" -lt 300 ]; do
    kill -0 "$pid" 2>/dev/null || return 1
    found=$(demo_psql "$port" "$superuser" "$superuser_password" "$database" -A -t \
        <<<"SELECT count(*) FROM rt_users WHERE pdk = 0" 2>/dev/null) || found=0
    [ "${found:-0}" -gt 0 ] && return 0
    sleep 1
    waited=$((waited + 1))
  done
  return 1
}

# demo_password_digest: the stored form of the password read from standard
# input: SHA-512 of its UTF-16LE units in upper-case hexadecimal digits.
demo_password_digest() {
  iconv -f UTF-8 -t UTF-16LE | sha512sum | cut -d ' ' -f 1 | tr 'a-f' 'A-F'
}

# demo_ensure_user PORT SUPERUSER SUPERUSER_PASSWORD DATABASE NAME PASSWORD:
# the user NAME (role 2, the clerk of the demo's definitions) in the users
# register of DATABASE with PASSWORD, added with the next free key or given
# the password when present. The password travels as its digest through
# standard input, never through a command line.
demo_ensure_user() {
  local port=$1 superuser=$2 superuser_password=$3 database=$4 name=$5 password=$6 digest
  digest=$(printf '%s' "$password" | demo_password_digest) || return 1
  # Terse errors: they never quote the statement with the digest.
  demo_psql "$port" "$superuser" "$superuser_password" "$database" >/dev/null <<SQL
\set VERBOSITY terse
BEGIN;
UPDATE rt_users SET password = '$digest' WHERE lower(userid) = lower($(demo_sql_literal "$name"));
INSERT INTO rt_users (pdk, userid, password, role, displayname, email, mobile, sms_auth, impersonate_as, xc_del,
                      xc_arch)
  SELECT coalesce(max(pdk), 0) + 1, $(demo_sql_literal "$name"), '$digest', 2, 'Demo user', '', '', 'N', '', false,
         false
  FROM rt_users
  HAVING NOT EXISTS (SELECT 1 FROM rt_users WHERE lower(userid) = lower($(demo_sql_literal "$name")));
COMMIT;
SQL
}

# demo_add_setting FILE KEY VALUE: appends KEY=VALUE unless FILE sets KEY.
demo_add_setting() {
  grep -Eq "^[[:space:]]*$2[[:space:]]*=" "$1" || printf '%s=%s\n' "$2" "$3" >>"$1"
}
