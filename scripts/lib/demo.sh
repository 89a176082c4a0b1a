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
# script demo and the login, access-denied and upload-result templates) and
# the stylesheets every service shares (the protocol calls' input and answer,
# the fault template and its fallback document), each copied from SOURCE
# when missing.
demo_write_pages() {
  local www=$1 source=$2 page transforms=shared/actions/_transforms
  for page in index.htm login.htm access-denied.htm retrieve.htm hello.vnp; do
    [ -e "$www/$page" ] || cp "$source/$page" "$www/"
  done
  mkdir -p "$www/$transforms"
  for page in extract-soap.xsl final-soap.xsl soap-error.xsl soap-unifault.xml; do
    [ -e "$www/$transforms/$page" ] || cp "$source/$transforms/$page" "$www/$transforms/"
  done
}

# demo_wants_user CFG CURL_FILE: whether the instance of CFG (one this
# script wrote) has not been given its demo user and invoice yet.
demo_wants_user() {
  [ ! -e "$2" ] && [ "$(head -n 1 "$1")" = "$DEMO_CFG_MARK" ]
}

# demo_wait_for_site PORT PID: waits until the site on 127.0.0.1:PORT
# answers /serverinfo. False when the program PID ended first or five
# minutes passed.
demo_wait_for_site() {
  local port=$1 pid=$2 waited=0
  while [ "$waited" -lt 300 ]; do
    kill -0 "$pid" 2>/dev/null || return 1
    [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$port/serverinfo")" = 200 ] &&
        return 0
    sleep 1
    waited=$((waited + 1))
  done
  return 1
}

# demo_seed_request PASSWORD: the actions request that saves the demo user
# (role 2, the clerk, no administration, the live right) with PASSWORD,
# which the users type stores as its digest, and one invoice with an item.
demo_seed_request() {
  cat <<XML
<request><save-document>
<users dkey="#u"><userid changed="true">demo</userid><password changed="true">$1</password>
<role changed="true">2</role><displayname changed="true">Demo user</displayname>
<rights><admin changed="true">false</admin><impersonate changed="true">false</impersonate><live changed="true">true</live></rights>
</users>
<invoice dkey="#i"><kind changed="true">invoice</kind><issue_date changed="true">2026-01-15</issue_date>
<due_date changed="true">2026-01-29</due_date><total changed="true">1210.00</total><currency changed="true">CZK</currency>
<note changed="true">The demo invoice</note>
<items><item skey="#a"><description changed="true">Consulting</description><quantity changed="true">10</quantity>
<unit_price changed="true">121.00</unit_price></item></items>
</invoice>
</save-document></request>
XML
}

# demo_seed PORT PID PASSWORD: sends the seed request from loopback, where
# the instance logs the caller in as its only user "system" while it has no
# other; the body (with the password) goes through standard input, never a
# command line. Retries while the instance still prepares (no answer of
# 200 yet); prints the reply and answers whether both saves were ok.
demo_seed() {
  local port=$1 pid=$2 password=$3 waited=0 reply status
  reply=$(mktemp) || return 1
  while [ "$waited" -lt 300 ]; do
    kill -0 "$pid" 2>/dev/null || break
    status=$(demo_seed_request "$password" |
        curl -s -o "$reply" -w '%{http_code}' --max-time 60 -H 'Content-Type: text/xml' --data-binary @- \
            "http://127.0.0.1:$port/solve") || status=0
    [ "$status" = 200 ] && break
    sleep 1
    waited=$((waited + 1))
  done
  cat "$reply"
  local saved
  saved=$(grep -o '<save-result type="ok"' "$reply" | wc -l)
  rm -f "$reply"
  [ "$status" = 200 ] && [ "$saved" -eq 2 ]
}

# demo_add_setting FILE KEY VALUE: appends KEY=VALUE unless FILE sets KEY.
demo_add_setting() {
  grep -Eq "^[[:space:]]*$2[[:space:]]*=" "$1" || printf '%s=%s\n' "$2" "$3" >>"$1"
}
