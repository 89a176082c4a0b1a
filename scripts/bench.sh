#!/usr/bin/env bash
# Builds an optimised tree without sanitizers and runs the benchmarks
# (all of them, or those whose names are given), with the peers they need.
#
#   scripts/bench.sh --ratios   the performance goals instead: this server
#                               against nginx and against itself, and the
#                               benchmarks the goals name, as ratios of medians
#                               over interleaved pairs with PASS or SHORT
#                               (scripts/lib/bench_ratios.py; not run by CI)
set -euo pipefail
VANTOREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export VANTOREL_ROOT
source "$VANTOREL_ROOT/scripts/lib/packages.sh"
source "$VANTOREL_ROOT/scripts/lib/peers.sh"

ensure_packages
dir=${VANTOREL_BUILD_ROOT:-$VANTOREL_ROOT/build}/release
cmake -S "$VANTOREL_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_TESTS=OFF
cmake --build "$dir" -j "$(nproc)"

trap stop_peers EXIT
start_peers
if [ "${1:-}" = "--ratios" ]; then
  unset VANTOREL_BENCH_SMOKE
  VANTOREL_RUN_BUILD=$dir /usr/bin/python3 "$VANTOREL_ROOT/scripts/lib/bench_ratios.py"
  exit
fi
# The real sizes: a smoke run's variable left in the shell would shrink them.
unset VANTOREL_BENCH_SMOKE
names=("$@")
[ ${#names[@]} -gt 0 ] || mapfile -t names < <(cd "$dir/bench" && ls ./*_bench | xargs -n1 basename)
for name in "${names[@]}"; do
  "$dir/bench/$name"
done
