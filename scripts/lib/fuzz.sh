# Running the libFuzzer targets of fuzz/, which the sanitized tree builds
# beside the tests (scripts/lib/build_trees.sh).

# run_fuzz_targets <build dir> [target] [seconds]
# Builds the targets in the configured sanitized tree (nothing when the tree
# is up to date) and runs each for the seconds fuzz/CMakeLists.txt gives it
# (all of them together stay within the CI budget of five minutes), or for
# VANTOREL_FUZZ_SECONDS / the seconds argument when given, from its seeds in
# fuzz/corpus/<target>/; what it finds beyond them is kept in
# <build dir>/corpus/<target>/, and an input that crashes it in
# <build dir>/artifacts/<target>/. With a target, only that one runs. A crash
# or a build failure fails.
run_fuzz_targets() {
  local dir=$1 only=${2:-} override=${3:-${VANTOREL_FUZZ_SECONDS:-}}
  if ! cmake --build "$dir" -j "${jobs:-$(nproc)}" --target vantorel_fuzz_targets; then
    echo "fuzz: the fuzz targets in $dir do not build" >&2
    return 1
  fi
  # The targets run side by side, one a processor: each still gets its
  # seconds, and the budget costs a fraction of its sum in wall time.
  local status=0 name seconds running=0 parallel=${jobs:-$(nproc)}
  while read -r name seconds; do
    [ -n "$name" ] || continue
    [ -z "$only" ] || [ "$only" = "$name" ] || continue
    if [ "$running" -ge "$parallel" ]; then
      wait -n || status=1
      running=$((running - 1))
    fi
    fuzz_one_target "$dir" "$name" "${override:-${seconds:-20}}" &
    running=$((running + 1))
  done <"$dir/fuzz/fuzz_targets.txt"
  while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
  done
  return $status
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
