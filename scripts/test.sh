#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds the sanitized tree
# (clang, AddressSanitizer and UndefinedBehaviorSanitizer: the tests, the
# benchmarks and the fuzz targets), runs clang-tidy on what the last commit
# changed, builds the concurrency tests (only them) with ThreadSanitizer,
# starts the test peers and runs every test in both trees; then runs each
# suite of the sanitized tree as one process in shuffled order, and at last
# runs the libFuzzer targets for their shares of the budget
# (fuzz/CMakeLists.txt). Every warning fails the build. Each step prints the
# seconds it took.
set -euo pipefail
VANTOREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export VANTOREL_ROOT
source "$VANTOREL_ROOT/scripts/lib/packages.sh"
source "$VANTOREL_ROOT/scripts/lib/peers.sh"
source "$VANTOREL_ROOT/scripts/lib/checks.sh"
source "$VANTOREL_ROOT/scripts/lib/build_trees.sh"
source "$VANTOREL_ROOT/scripts/lib/shuffled_suites.sh"
source "$VANTOREL_ROOT/scripts/lib/fuzz.sh"

# step <name> <command>...: runs the command and prints how long it took.
step() {
  local name=$1 started=$SECONDS status=0
  shift
  "$@" || status=$?
  echo "step: $name took $((SECONDS - started)) s (exit $status)"
  return $status
}

step packages ensure_packages
step format check_format

jobs=$(nproc)
build_root=${VANTOREL_BUILD_ROOT:-$VANTOREL_ROOT/build}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
# Leaks that belong to a third-party library, each with its reason.
export LSAN_OPTIONS=suppressions=$VANTOREL_ROOT/tests/support/lsan_suppressions.txt
# Races reported inside a third-party library, each with its reason.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$VANTOREL_ROOT/tests/support/tsan_suppressions.txt
# CMake puts ccache (in the package list) in front of the compiler; its cache
# (~/.cache/ccache or CCACHE_DIR) outlives the run. Below the base directory
# it hashes paths relative to the build tree, and objects name the checkout
# relative to its root (CMakeLists.txt), so a second checkout hits what the
# first compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$VANTOREL_ROOT}

asan=$build_root/asan
tsan=$build_root/tsan
step "configure sanitized tree" configure_sanitized_tree "$asan"
step "build sanitized tree" cmake --build "$asan" -j "$jobs"
step tidy "$VANTOREL_ROOT/scripts/tidy.sh" "$asan"
step "configure thread tree" configure_thread_tree "$tsan"
step "build thread tree" cmake --build "$tsan" -j "$jobs" --target vantorel_concurrency_tests

trap stop_peers EXIT
step peers start_peers

status=0
step "thread tests" ctest --test-dir "$tsan" --output-on-failure -j "$jobs" --timeout 600 \
     -L concurrency --no-tests=ignore || status=1
step "tests" ctest --test-dir "$asan" --output-on-failure -j "$jobs" --timeout 600 || status=1
# The peers are still running: the live tests run in the shuffled pass too.
step "shuffled pass" run_suites_shuffled "$asan" || status=1
step fuzzing run_fuzz_targets "$asan" || status=1
exit $status
