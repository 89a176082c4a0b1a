#!/bin/bash
# A small ACME server (Debian's pebble) on loopback for the certificate
# tests, with pebble-challtestsrv as its DNS server answering 127.0.0.1 for
# every name (its own challenge servers off: the server under test answers
# the challenges). The package ships no certificates: a CA and a server
# certificate for localhost and 127.0.0.1 are made here with openssl.
#
# Sourced by scripts/lib/peers.sh, it starts a default instance (nonce
# rejection 0, authorization reuse 0) and exports for the tests:
#   VANTOREL_PEBBLE_DIRECTORY   the directory URL
#   VANTOREL_PEBBLE_CA          the CA file that verifies pebble's own TLS
#   VANTOREL_PEBBLE_MANAGEMENT  the management URL (/roots/0, /intermediates/0)
#   VANTOREL_PEBBLE_HTTP_PORT, VANTOREL_PEBBLE_TLS_PORT
#                               where pebble validates http-01 and tls-alpn-01
#   VANTOREL_PEBBLE_SCRIPT      this script, for tests that start their own
#
# Run as a command, it starts or stops one instance for a test:
#   pebble.sh start DIR HTTP_PORT TLS_PORT NONCE_REJECT AUTHZ_REUSE
#     prints the same values as KEY=value lines (and PIDS=...) once the
#     directory answers;
#   pebble.sh stop DIR
#     ends the processes it started there, by their ids.
# Without pebble installed the start fails under CI=true and is skipped
# (the tests skip too) otherwise.

VANTOREL_PEBBLE_DEFAULT_DIR=""

pebble_free_port() {
  /usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()'
}

# pebble_make_certificates DIR: ca.pem, cert.pem and key.pem in DIR.
pebble_make_certificates() {
  local dir=$1
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=vantorel test pebble CA" \
      -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null || return 1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$dir/key.pem" -out "$dir/cert.csr" \
      2>/dev/null || return 1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
      > "$dir/cert.ext"
  openssl x509 -req -in "$dir/cert.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 30 \
      -extfile "$dir/cert.ext" -out "$dir/cert.pem" 2>/dev/null || return 1
}

# pebble_start_instance DIR HTTP_PORT TLS_PORT NONCE_REJECT AUTHZ_REUSE
pebble_start_instance() {
  local dir=$1 http_port=$2 tls_port=$3 reject=${4:-0} reuse=${5:-0}
  local listen management dns challenge_management attempt
  command -v pebble >/dev/null && command -v pebble-challtestsrv >/dev/null || {
    echo "pebble: not installed" >&2
    return 1
  }
  mkdir -p "$dir" || return 1
  pebble_make_certificates "$dir" || { echo "pebble: certificates could not be made" >&2; return 1; }
  for attempt in 1 2 3; do
    listen=$(pebble_free_port) && management=$(pebble_free_port) && dns=$(pebble_free_port) &&
        challenge_management=$(pebble_free_port) || return 1
    pebble-challtestsrv -defaultIPv4 127.0.0.1 -defaultIPv6 "" -dns01 "127.0.0.1:$dns" -http01 "" -https01 "" \
        -tlsalpn01 "" -management "127.0.0.1:$challenge_management" > "$dir/challtestsrv.log" 2>&1 &
    echo $! > "$dir/challtestsrv.pid"
    cat > "$dir/pebble.json" <<EOF
{
  "pebble": {
    "listenAddress": "127.0.0.1:$listen",
    "managementListenAddress": "127.0.0.1:$management",
    "certificate": "$dir/cert.pem",
    "privateKey": "$dir/key.pem",
    "httpPort": $http_port,
    "tlsPort": $tls_port,
    "ocspResponderURL": "",
    "externalAccountBindingRequired": false
  }
}
EOF
    PEBBLE_VA_NOSLEEP=1 PEBBLE_WFE_NONCEREJECT=$reject PEBBLE_AUTHZREUSE=$reuse \
        pebble -config "$dir/pebble.json" -dnsserver "127.0.0.1:$dns" > "$dir/pebble.log" 2>&1 &
    echo $! > "$dir/pebble.pid"
    local waited
    for waited in $(seq 1 100); do
      curl -sf --cacert "$dir/ca.pem" "https://localhost:$listen/dir" >/dev/null 2>&1 && break
      sleep 0.1
    done
    if curl -sf --cacert "$dir/ca.pem" "https://localhost:$listen/dir" >/dev/null 2>&1; then
      echo "VANTOREL_PEBBLE_DIRECTORY=https://localhost:$listen/dir"
      echo "VANTOREL_PEBBLE_CA=$dir/ca.pem"
      echo "VANTOREL_PEBBLE_MANAGEMENT=https://localhost:$management"
      echo "VANTOREL_PEBBLE_HTTP_PORT=$http_port"
      echo "VANTOREL_PEBBLE_TLS_PORT=$tls_port"
      echo "PIDS=$(cat "$dir/pebble.pid") $(cat "$dir/challtestsrv.pid")"
      return 0
    fi
    pebble_stop_instance "$dir"
  done
  cat "$dir/pebble.log" "$dir/challtestsrv.log" >&2
  return 1
}

pebble_stop_instance() {
  local dir=$1 file pid
  for file in "$dir/pebble.pid" "$dir/challtestsrv.pid"; do
    [ -f "$file" ] || continue
    pid=$(cat "$file")
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -f "$file"
  done
}

peer_start_pebble() {
  if ! command -v pebble >/dev/null; then
    if [ "${CI:-}" = true ]; then
      echo "pebble: not installed" >&2
      return 1
    fi
    echo "pebble: not installed, the ACME tests skip"
    return 0
  fi
  local output line
  VANTOREL_PEBBLE_DEFAULT_DIR=$(mktemp -d /tmp/vantorel-pebble.XXXXXX) || return 1
  output=$(pebble_start_instance "$VANTOREL_PEBBLE_DEFAULT_DIR" "$(pebble_free_port)" "$(pebble_free_port)" 0 0) ||
      return 1
  while IFS= read -r line; do
    case $line in
      VANTOREL_PEBBLE_*) export "${line?}" ;;
    esac
  done <<< "$output"
  export VANTOREL_PEBBLE_SCRIPT="$VANTOREL_ROOT/scripts/peers/pebble.sh"
  echo "pebble: $VANTOREL_PEBBLE_DIRECTORY ($VANTOREL_PEBBLE_DEFAULT_DIR)"
}

peer_stop_pebble() {
  [ -n "$VANTOREL_PEBBLE_DEFAULT_DIR" ] || return 0
  pebble_stop_instance "$VANTOREL_PEBBLE_DEFAULT_DIR"
  rm -rf "$VANTOREL_PEBBLE_DEFAULT_DIR"
  VANTOREL_PEBBLE_DEFAULT_DIR=""
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case ${1:-} in
    start) shift; pebble_start_instance "$@" ;;
    stop) shift; pebble_stop_instance "$@" ;;
    *) echo "usage: $0 start DIR HTTP_PORT TLS_PORT NONCE_REJECT AUTHZ_REUSE | stop DIR" >&2; exit 2 ;;
  esac
fi
