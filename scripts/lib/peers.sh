# Test peers (database cluster, mail servers, ...). Each scripts/peers/<name>.sh
# defines peer_start_<name> and peer_stop_<name>; the start exports what the
# tests need through environment variables. Peers stop whatever the outcome.
VANTOREL_STARTED_PEERS=()

start_peers() {
  local file name
  for file in "$VANTOREL_ROOT"/scripts/peers/*.sh; do
    [ -e "$file" ] || continue
    # shellcheck source=/dev/null
    source "$file"
    name=$(basename "$file" .sh)
    VANTOREL_STARTED_PEERS+=("$name")
    if ! "peer_start_$name"; then
      echo "peer $name did not start" >&2
      return 1
    fi
  done
}

stop_peers() {
  local name
  for name in "${VANTOREL_STARTED_PEERS[@]}"; do
    "peer_stop_$name" || true
  done
  VANTOREL_STARTED_PEERS=()
}
