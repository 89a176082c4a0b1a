#!/bin/bash
# An OAuth 2 and OpenID Connect provider on loopback for the OAuth client's
# tests: a minimal Django project over Debian's python3-django-oauth-toolkit
# (SQLite, PKCE required, exact redirect addresses, an RSA key for the
# identity tokens), served over TLS by Debian's gunicorn with a certificate
# of a test CA made here with openssl. It holds the user "anna" (password
# "Anna-pass 1") and three clients:
#   vt-cc     confidential, client credentials, secret "cc-secret&=1"
#   vt-pw     confidential, password grant, secret "pw-secret"
#   vt-login  confidential, authorization code, secret "login-secret",
#             its redirect address set by the test ("redirect" below)
#
# Sourced by scripts/lib/peers.sh, it starts one and exports:
#   VANTOREL_OAUTH_PROVIDER_URL     https://localhost:PORT (token endpoint /o/token/)
#   VANTOREL_OAUTH_PROVIDER_CA      the CA file that verifies its certificate
#   VANTOREL_OAUTH_PROVIDER_DIR     its folder
#   VANTOREL_OAUTH_PROVIDER_SCRIPT  this script
#
# Run as a command:
#   oauth_provider.sh tokens DIR           prints the number of access tokens issued
#   oauth_provider.sh redirect DIR ADDRESS sets vt-login's one redirect address
# Without the packages the start fails under CI=true and is skipped (the
# tests skip too) otherwise.

VANTOREL_OAUTH_PROVIDER_OWN_DIR=""

oauth_provider_free_port() {
  /usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()'
}

oauth_provider_installed() {
  /usr/bin/python3 -c 'import oauth2_provider, django' 2>/dev/null && command -v gunicorn >/dev/null
}

# oauth_provider_write DIR: the project, its certificates and its key.
oauth_provider_write() {
  local dir=$1
  mkdir -p "$dir/provider" "$dir/templates" || return 1
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=vantorel test provider CA" \
      -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null || return 1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$dir/key.pem" -out "$dir/cert.csr" \
      2>/dev/null || return 1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
      > "$dir/cert.ext"
  openssl x509 -req -in "$dir/cert.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 30 \
      -extfile "$dir/cert.ext" -out "$dir/cert.pem" 2>/dev/null || return 1
  openssl genrsa -out "$dir/oidc.key" 2048 2>/dev/null || return 1
  : > "$dir/provider/__init__.py"
  cat > "$dir/provider/settings.py" <<EOF
import pathlib

kBase = pathlib.Path(__file__).resolve().parent.parent
SECRET_KEY = "$(openssl rand -hex 32)"
DEBUG = False
ALLOWED_HOSTS = ["localhost", "127.0.0.1"]
INSTALLED_APPS = ["django.contrib.auth", "django.contrib.contenttypes", "django.contrib.sessions",
                  "django.contrib.messages", "oauth2_provider"]
MIDDLEWARE = ["django.contrib.sessions.middleware.SessionMiddleware", "django.middleware.csrf.CsrfViewMiddleware",
              "django.contrib.auth.middleware.AuthenticationMiddleware",
              "django.contrib.messages.middleware.MessageMiddleware"]
ROOT_URLCONF = "provider.urls"
TEMPLATES = [{"BACKEND": "django.template.backends.django.DjangoTemplates", "DIRS": [kBase / "templates"],
              "APP_DIRS": True,
              "OPTIONS": {"context_processors": ["django.template.context_processors.request",
                                                 "django.contrib.auth.context_processors.auth",
                                                 "django.contrib.messages.context_processors.messages"]}}]
DATABASES = {"default": {"ENGINE": "django.db.backends.sqlite3", "NAME": kBase / "provider.sqlite3",
                         "OPTIONS": {"timeout": 20}}}
DEFAULT_AUTO_FIELD = "django.db.models.AutoField"
USE_TZ = True
LOGIN_URL = "/accounts/login/"
SESSION_COOKIE_SECURE = True
CSRF_COOKIE_SECURE = True
OAUTH2_PROVIDER = {
    "OIDC_ENABLED": True,
    "OIDC_RSA_PRIVATE_KEY": (kBase / "oidc.key").read_text(),
    "PKCE_REQUIRED": True,
    "SCOPES": {"openid": "OpenID Connect", "read": "Reading", "mail": "Mail", "introspection": "Introspection"},
    "DEFAULT_SCOPES": ["read"],
    "ACCESS_TOKEN_EXPIRE_SECONDS": 3600,
}
EOF
  cat > "$dir/provider/urls.py" <<'EOF'
from django.contrib.auth import views
from django.urls import include, path

urlpatterns = [
    path("o/", include("oauth2_provider.urls", namespace="oauth2_provider")),
    path("accounts/login/", views.LoginView.as_view(template_name="login.html")),
]
EOF
  cat > "$dir/provider/wsgi.py" <<'EOF'
import os

from django.core.wsgi import get_wsgi_application

os.environ.setdefault("DJANGO_SETTINGS_MODULE", "provider.settings")
application = get_wsgi_application()
EOF
  cat > "$dir/templates/login.html" <<'EOF'
<html><body><form method="post">{% csrf_token %}{{ form.as_p }}
<input type="hidden" name="next" value="{{ next }}"><input type="submit" value="Sign in"></form></body></html>
EOF
  cat > "$dir/setup.py" <<'EOF'
from django.contrib.auth.models import User
from oauth2_provider.models import Application

anna = User.objects.create_user("anna", password="Anna-pass 1")
for client_id, secret, grant, redirect in (
        ("vt-cc", "cc-secret&=1", Application.GRANT_CLIENT_CREDENTIALS, ""),
        ("vt-pw", "pw-secret", Application.GRANT_PASSWORD, ""),
        ("vt-login", "login-secret", Application.GRANT_AUTHORIZATION_CODE, "https://127.0.0.1/login")):
    Application.objects.create(name=client_id, client_id=client_id, client_secret=secret,
                               client_type=Application.CLIENT_CONFIDENTIAL, authorization_grant_type=grant,
                               redirect_uris=redirect, user=anna, skip_authorization=True,
                               algorithm=Application.RS256_ALGORITHM)
EOF
  (cd "$dir" && DJANGO_SETTINGS_MODULE=provider.settings /usr/bin/python3 -m django migrate -v 0 &&
      DJANGO_SETTINGS_MODULE=provider.settings /usr/bin/python3 -m django shell < setup.py) > "$dir/setup.log" 2>&1
}

# oauth_provider_django DIR CODE: runs the Python CODE in the project.
oauth_provider_django() {
  (cd "$1" && DJANGO_SETTINGS_MODULE=provider.settings /usr/bin/python3 -m django shell -c "$2")
}

# oauth_provider_start_instance DIR: prints the exports once it answers.
oauth_provider_start_instance() {
  local dir=$1 port waited attempt
  oauth_provider_installed || { echo "oauth provider: python3-django-oauth-toolkit or gunicorn missing" >&2; return 1; }
  oauth_provider_write "$dir" || { cat "$dir/setup.log" >&2 2>/dev/null; echo "oauth provider: set-up failed" >&2; return 1; }
  for attempt in 1 2 3; do
    port=$(oauth_provider_free_port) || return 1
    (cd "$dir" && exec gunicorn --bind "127.0.0.1:$port" --certfile "$dir/cert.pem" --keyfile "$dir/key.pem" \
        --worker-class gthread --workers 1 --threads 8 --chdir "$dir" provider.wsgi > "$dir/gunicorn.log" 2>&1) &
    echo $! > "$dir/gunicorn.pid"
    for waited in $(seq 1 100); do
      curl -s -o /dev/null --cacert "$dir/ca.pem" "https://localhost:$port/o/.well-known/jwks.json" && break
      sleep 0.1
    done
    if curl -sf -o /dev/null --cacert "$dir/ca.pem" "https://localhost:$port/o/.well-known/jwks.json"; then
      echo "VANTOREL_OAUTH_PROVIDER_URL=https://localhost:$port"
      echo "VANTOREL_OAUTH_PROVIDER_CA=$dir/ca.pem"
      echo "VANTOREL_OAUTH_PROVIDER_DIR=$dir"
      return 0
    fi
    oauth_provider_stop_instance "$dir"
  done
  cat "$dir/gunicorn.log" >&2
  return 1
}

oauth_provider_stop_instance() {
  local dir=$1 pid
  [ -f "$dir/gunicorn.pid" ] || return 0
  pid=$(cat "$dir/gunicorn.pid")
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -f "$dir/gunicorn.pid"
}

peer_start_oauth_provider() {
  if ! oauth_provider_installed; then
    if [ "${CI:-}" = true ]; then
      echo "oauth provider: python3-django-oauth-toolkit or gunicorn not installed" >&2
      return 1
    fi
    echo "oauth provider: not installed, the provider tests skip"
    return 0
  fi
  local output line
  VANTOREL_OAUTH_PROVIDER_OWN_DIR=$(mktemp -d /tmp/vantorel-oauth-provider.XXXXXX) || return 1
  output=$(oauth_provider_start_instance "$VANTOREL_OAUTH_PROVIDER_OWN_DIR") || return 1
  while IFS= read -r line; do
    case $line in
      VANTOREL_OAUTH_PROVIDER_*) export "${line?}" ;;
    esac
  done <<< "$output"
  export VANTOREL_OAUTH_PROVIDER_SCRIPT="$VANTOREL_ROOT/scripts/peers/oauth_provider.sh"
  echo "oauth provider: $VANTOREL_OAUTH_PROVIDER_URL ($VANTOREL_OAUTH_PROVIDER_OWN_DIR)"
}

peer_stop_oauth_provider() {
  [ -n "$VANTOREL_OAUTH_PROVIDER_OWN_DIR" ] || return 0
  oauth_provider_stop_instance "$VANTOREL_OAUTH_PROVIDER_OWN_DIR"
  rm -rf "$VANTOREL_OAUTH_PROVIDER_OWN_DIR"
  VANTOREL_OAUTH_PROVIDER_OWN_DIR=""
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case ${1:-} in
    tokens)
      oauth_provider_django "$2" \
          "from oauth2_provider.models import AccessToken; print(AccessToken.objects.count())" ;;
    redirect)
      oauth_provider_django "$2" "from oauth2_provider.models import Application
Application.objects.filter(client_id='vt-login').update(redirect_uris='$3')" ;;
    *) echo "usage: $0 tokens DIR | redirect DIR ADDRESS" >&2; exit 2 ;;
  esac
fi
