# Runs the test executables of a built tree in shuffled order.

# run_suites_shuffled BUILD_DIR [LANES]: runs every test executable of the
# tree (tests/*/*_tests, the concurrency ones among them) once more as one
# process with its tests in a random order, from the folder CTest runs it in.
# CTest starts each suite in a process of its own and runs its tests in the
# order of their file, so a test that leans on what another left behind (a
# flag, a registered thread, a loaded table) passes there and fails here. The seed is printed: `--gtest_shuffle
# --gtest_random_seed=<seed>` repeats the order. The slow executables are
# left out: each runs what it holds in one long test, with nothing to reorder.
# So are those whose every test needs a PostgreSQL cluster of its own
# (`*_own_cluster_*`): CTest starts one for each of their tests, with the
# settings the suite gives it; in one process they would share the test
# cluster and its settings instead.
# Up to LANES suites (default: the processors this shell may use) run at
# once, as CTest runs tests of different suites side by side; the suites
# whose tests hold the core database's lock (`*_locked_*`) share one lane and
# so run one after another. Each suite's output is printed whole when it
# ends. Fails when any suite fails.
run_suites_shuffled() {
  local dir=$1 lanes=${2:-$(nproc)} suite status=0
  local -a locked=() others=()
  for suite in "$dir"/tests/*/*_tests; do
    [ -x "$suite" ] || continue
    case $suite in
      *_slow_tests | *_own_cluster_tests | *_own_cluster_concurrency_tests) continue ;;
      *_locked_*) locked+=("$suite") ;;
      *) others+=("$suite") ;;
    esac
  done
  local logs
  logs=$(mktemp -d)
  local -A lane_of=()
  local running=0
  if [ ${#locked[@]} -gt 0 ]; then
    shuffled_suite_lane "$logs/locked" "${locked[@]}" &
    lane_of[$!]="$logs/locked"
    running=1
  fi
  local index=0
  for suite in "${others[@]}"; do
    while [ "$running" -ge "$lanes" ]; do
      shuffled_wait_one "$logs" || status=1
      running=$((running - 1))
    done
    index=$((index + 1))
    shuffled_suite_lane "$logs/$index" "$suite" &
    lane_of[$!]="$logs/$index"
    running=$((running + 1))
  done
  while [ "$running" -gt 0 ]; do
    shuffled_wait_one "$logs" || status=1
    running=$((running - 1))
  done
  rm -rf "$logs"
  return $status
}

# shuffled_suite_lane LOG SUITE...: runs the suites one after another, each
# with a seed of its own, into LOG; fails when one of them fails.
shuffled_suite_lane() {
  local log=$1 suite seed status=0
  shift
  for suite in "$@"; do
    seed=$((RANDOM % 99999 + 1))
    echo "shuffled: $suite --gtest_shuffle --gtest_random_seed=$seed" >> "$log"
    (cd "$(dirname "$suite")" && "$suite" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1) >> "$log" 2>&1 || {
      echo "shuffled: $suite failed in the order of seed $seed" >> "$log"
      status=1
    }
  done
  return $status
}

# shuffled_wait_one LOGS: waits for one lane of run_suites_shuffled to end,
# prints its output and answers its status (lane_of maps the lane's process
# to its log).
shuffled_wait_one() {
  local finished lane_status=0
  wait -n -p finished || lane_status=$?
  cat "${lane_of[$finished]}"
  if [ "$lane_status" -ne 0 ]; then
    grep '^shuffled: .* failed in the order of seed' "${lane_of[$finished]}" >&2
  fi
  return $lane_status
}
