#!/usr/bin/env bash
# Builds the sanitized tree's fuzz targets and runs one libFuzzer target, or
# all of them, for a longer session than CI gives them.
#
#   scripts/fuzz.sh [target] [seconds]
#
# Without seconds each target runs for its CI share (fuzz/CMakeLists.txt).
# The tree is build/asan, the one scripts/test.sh tests (VANTOREL_BUILD_ROOT
# moves it).
set -euo pipefail
VANTOREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export VANTOREL_ROOT
source "$VANTOREL_ROOT/scripts/lib/packages.sh"
source "$VANTOREL_ROOT/scripts/lib/build_trees.sh"
source "$VANTOREL_ROOT/scripts/lib/fuzz.sh"

ensure_packages
tree=${VANTOREL_BUILD_ROOT:-$VANTOREL_ROOT/build}/asan
configure_sanitized_tree "$tree"
run_fuzz_targets "$tree" "${1:-}" "${2:-}"
