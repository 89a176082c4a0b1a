# Runs the test executables of a built tree in shuffled order.

# run_suites_shuffled BUILD_DIR: runs every test executable of the tree
# (tests/*/*_tests, the concurrency ones among them) once more as one process
# with its tests in a random order, from the folder CTest runs it in. CTest
# starts each test in a process of its own, so a test that leans on what
# another left behind (a flag, a registered thread, a loaded table) passes
# there and fails here. The seed is printed: `--gtest_shuffle
# --gtest_random_seed=<seed>` repeats the order. The slow executables are
# left out: each runs what it holds in one long test, with nothing to reorder.
# So are those whose every test needs a PostgreSQL cluster of its own
# (`*_own_cluster_*`): CTest starts one for each of their tests, with the
# settings the suite gives it; in one process they would share the test
# cluster and its settings instead.
# Fails when any suite fails.
run_suites_shuffled() {
  local dir=$1 suite seed status=0
  for suite in "$dir"/tests/*/*_tests; do
    [ -x "$suite" ] || continue
    case $suite in *_slow_tests | *_own_cluster_tests | *_own_cluster_concurrency_tests) continue ;; esac
    seed=$((RANDOM % 99999 + 1))
    echo "shuffled: $suite --gtest_shuffle --gtest_random_seed=$seed"
    (cd "$(dirname "$suite")" && "$suite" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1) || {
      echo "shuffled: $suite failed in the order of seed $seed" >&2
      status=1
    }
  done
  return $status
}
