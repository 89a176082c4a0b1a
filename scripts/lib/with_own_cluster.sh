#!/bin/bash
# Runs one test command against a PostgreSQL cluster of its own: a fresh
# cluster on a free loopback port, described to the command by the same
# variables as the shared test cluster, and removed when the command ends.
# Tests that create role logins and the core database get names no other
# test can meet. Listing the tests needs no cluster.
set -u

case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac

# shellcheck source=../peers/postgres.sh
source "$(dirname "${BASH_SOURCE[0]}")/../peers/postgres.sh"

if ! peer_start_postgres >/dev/null; then
  echo "with_own_cluster: the test's own PostgreSQL cluster did not start" >&2
  # Outside CI the test then skips as it does without any cluster.
  [ "${CI:-}" = "true" ] && exit 1
  unset VANTOREL_PG_HOST VANTOREL_PG_PORT VANTOREL_PG_USER VANTOREL_PG_PASSWORD VANTOREL_PG_DSN VANTOREL_PG_LOG
fi
trap peer_stop_postgres EXIT
"$@"
