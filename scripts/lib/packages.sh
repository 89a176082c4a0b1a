# Debian packages the project builds, tests and runs with.
VANTOREL_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config tzdata gzip openssl
  qtbase5-dev libssl-dev zlib1g-dev libminizip-dev
  unixodbc unixodbc-dev odbc-postgresql libpq-dev postgresql
  libxml2-dev libxslt1-dev libboost-regex-dev
  libgtest-dev libgmock-dev libbenchmark-dev libhttp-parser-dev uuid-dev
  python3 python3-jwcrypto python3-crcmod python3-jwt pebble python3-authlib python3-requests socat nginx-light wrk curl iproute2
  python3-django-oauth-toolkit gunicorn
  chromium wkhtmltopdf poppler-utils
  clang-format clang-tidy clang-14 libclang-rt-14-dev lld
  xsltproc
)

# Installs whatever is missing; needs no network when everything is present.
ensure_packages() {
  local missing=()
  local p
  for p in "${VANTOREL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
