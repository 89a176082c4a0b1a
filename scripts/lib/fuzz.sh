# Running the libFuzzer targets of fuzz/, which the sanitized tree builds
# beside the tests (scripts/lib/build_trees.sh).

# The seconds of fuzzing a CI run spends over all targets together.
VANTOREL_FUZZ_BUDGET=${VANTOREL_FUZZ_BUDGET:-300}

# run_fuzz_targets <build dir> [target] [seconds]
# Builds the targets in the configured sanitized tree (nothing when the tree
# is up to date) and runs each for the seconds fuzz/CMakeLists.txt gives it,
# or for VANTOREL_FUZZ_SECONDS / the seconds argument when given, from its
# seeds in fuzz/corpus/<target>/; what it finds beyond them is kept in
# <build dir>/corpus/<target>/, and an input that crashes it in
# <build dir>/artifacts/<target>/. With a target, only that one runs. A crash
# or a build failure fails.
# When the targets' seconds together pass VANTOREL_FUZZ_BUDGET, every target
# first replays its seeds and what it found before, and then only a share of
# the targets fuzzes: the run takes them in list order from a place the
# commit chooses, as many as the budget holds, so that each target gets its
# turn across commits.
run_fuzz_targets() {
  local dir=$1 only=${2:-} override=${3:-${VANTOREL_FUZZ_SECONDS:-}}
  if ! cmake --build "$dir" -j "${jobs:-$(nproc)}" --target vantorel_fuzz_targets; then
    echo "fuzz: the fuzz targets in $dir do not build" >&2
    return 1
  fi
  local -a names=() seconds=()
  local name time total=0
  while read -r name time; do
    [ -n "$name" ] || continue
    [ -z "$only" ] || [ "$only" = "$name" ] || continue
    names+=("$name")
    seconds+=("${override:-${time:-20}}")
    total=$((total + ${override:-${time:-20}}))
  done <"$dir/fuzz/fuzz_targets.txt"
  local status=0 count=${#names[@]} i
  local -a chosen=("${!names[@]}")
  if [ -z "$only" ] && [ -z "$override" ] && [ "$total" -gt "$VANTOREL_FUZZ_BUDGET" ] && [ "$count" -gt 0 ]; then
    for ((i = 0; i < count; i++)); do
      fuzz_in_turn fuzz_replay_target "$dir" "${names[i]}" || status=1
    done
    fuzz_wait_all || status=1
    chosen=()
    local start spent=0 at
    start=$(( $(fuzz_commit_number) % count ))
    for ((i = 0; i < count; i++)); do
      at=$(( (start + i) % count ))
      [ $((spent + seconds[at])) -le "$VANTOREL_FUZZ_BUDGET" ] || break
      spent=$((spent + seconds[at]))
      chosen+=("$at")
    done
    echo "fuzz: ${#chosen[@]} of $count targets fuzz this run (${spent}s of ${total}s)"
  fi
  for i in "${chosen[@]}"; do
    fuzz_in_turn fuzz_one_target "$dir" "${names[i]}" "${seconds[i]}" || status=1
  done
  fuzz_wait_all || status=1
  return $status
}

# The targets run side by side, one a processor: each still gets its seconds,
# and the budget costs a fraction of its sum in wall time.
# fuzz_in_turn <command>...: starts the command in the background once a
# processor is free; fails when a command it had to wait for failed.
fuzz_running=0
fuzz_in_turn() {
  local status=0
  if [ "$fuzz_running" -ge "${jobs:-$(nproc)}" ]; then
    wait -n || status=1
    fuzz_running=$((fuzz_running - 1))
  fi
  "$@" &
  fuzz_running=$((fuzz_running + 1))
  return $status
}

# fuzz_wait_all: waits for every started command; fails when one failed.
fuzz_wait_all() {
  local status=0
  while [ "$fuzz_running" -gt 0 ]; do
    wait -n || status=1
    fuzz_running=$((fuzz_running - 1))
  done
  return $status
}

# A number the checked-out commit chooses (0 outside a git checkout).
fuzz_commit_number() {
  local hash
  hash=$(git -C "$VANTOREL_ROOT" rev-parse --short=7 HEAD 2>/dev/null) || hash=0
  echo $((16#$hash))
}

# fuzz_replay_target <build dir> <target>: runs the target once over its seeds
# and what it found before, without fuzzing.
fuzz_replay_target() {
  local dir=$1 name=$2
  mkdir -p "$dir/corpus/$name" "$dir/artifacts/$name"
  "$dir/fuzz/$name" -runs=0 -artifact_prefix="$dir/artifacts/$name/" \
      "$dir/corpus/$name" "$VANTOREL_ROOT/fuzz/corpus/$name" >"$dir/$name.replay.log" 2>&1 || {
    tail -n 40 "$dir/$name.replay.log" >&2
    echo "fuzz: $name failed on a kept input; it is in $dir/artifacts/$name/" >&2
    return 1
  }
}

# fuzz_one_target <build dir> <target> <seconds>
fuzz_one_target() {
  local dir=$1 name=$2 seconds=$3
  mkdir -p "$dir/corpus/$name" "$dir/artifacts/$name"
  echo "fuzz: $name for ${seconds}s"
  "$dir/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$name/" \
      "$dir/corpus/$name" "$VANTOREL_ROOT/fuzz/corpus/$name" >"$dir/$name.log" 2>&1 || {
    tail -n 40 "$dir/$name.log" >&2
    echo "fuzz: $name failed; the input is in $dir/artifacts/$name/" >&2
    return 1
  }
}
