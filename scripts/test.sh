#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with
# AddressSanitizer and UndefinedBehaviorSanitizer, starts the test peers and
# runs every test; then builds the concurrency tests (only them) with
# ThreadSanitizer and runs them there, runs each suite of the first tree as
# one process in shuffled order, and at last builds the libFuzzer targets with
# clang and runs each for its share of the budget (fuzz/CMakeLists.txt).
# Every warning fails the build.
set -euo pipefail
VANTOREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export VANTOREL_ROOT
source "$VANTOREL_ROOT/scripts/lib/packages.sh"
source "$VANTOREL_ROOT/scripts/lib/peers.sh"
source "$VANTOREL_ROOT/scripts/lib/checks.sh"
source "$VANTOREL_ROOT/scripts/lib/shuffled_suites.sh"
source "$VANTOREL_ROOT/scripts/lib/fuzz.sh"

ensure_packages
check_format

jobs=$(nproc)
build_root=${VANTOREL_BUILD_ROOT:-$VANTOREL_ROOT/build}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# CMake puts ccache (in the package list) in front of the compiler; its cache
# (~/.cache/ccache or CCACHE_DIR) outlives the run. Below the base directory
# it hashes paths relative to the build tree, so a second checkout hits what
# the first compiled wherever the command lines do not name the checkout
# (objects with debug information also hash their build directory).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$VANTOREL_ROOT}

# configure_and_build <dir> <sanitizers> [<target>]
configure_and_build() {
  local dir=$1 sanitize=$2 target=${3:-all}
  cmake -S "$VANTOREL_ROOT" -B "$dir" -G Ninja \
        -DCMAKE_BUILD_TYPE=Debug -DVANTOREL_SANITIZE="$sanitize" -DVANTOREL_WERROR=ON
  cmake --build "$dir" -j "$jobs" --target "$target"
}

configure_and_build "$build_root/asan" "address,undefined"
"$VANTOREL_ROOT/scripts/tidy.sh" "$build_root/asan"
configure_and_build "$build_root/tsan" "thread" vantorel_concurrency_tests

trap stop_peers EXIT
start_peers

status=0
ctest --test-dir "$build_root/tsan" --output-on-failure -j "$jobs" --timeout 600 \
      -L concurrency --no-tests=ignore || status=1
ctest --test-dir "$build_root/asan" --output-on-failure -j "$jobs" --timeout 600 || status=1
# The peers are still running: the live tests run in the shuffled pass too.
run_suites_shuffled "$build_root/asan" || status=1
build_and_run_fuzz_targets "$build_root/fuzz" || status=1
exit $status
