#!/usr/bin/env bash
# Builds the fuzz tree and runs one libFuzzer target, or all of them, for a
# longer session than CI gives them.
#
#   scripts/fuzz.sh [target] [seconds]
#
# Without seconds each target runs for its CI share (fuzz/CMakeLists.txt).
# The tree is build/fuzz (VANTOREL_BUILD_ROOT moves it).
set -euo pipefail
VANTOREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export VANTOREL_ROOT
source "$VANTOREL_ROOT/scripts/lib/packages.sh"
source "$VANTOREL_ROOT/scripts/lib/fuzz.sh"

ensure_packages
build_and_run_fuzz_targets "${VANTOREL_BUILD_ROOT:-$VANTOREL_ROOT/build}/fuzz" "${1:-}" "${2:-}"
