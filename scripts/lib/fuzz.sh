# The libFuzzer targets of fuzz/: a clang tree of its own (VANTOREL_FUZZ) that
# builds them and the libraries they link, then runs each one for its share
# of the budget.

# build_and_run_fuzz_targets <build dir> [target] [seconds]
# Each target runs for the seconds fuzz/CMakeLists.txt gives it (all of them
# together stay within the CI budget of five minutes), or for
# VANTOREL_FUZZ_SECONDS / the seconds argument when given, from its seeds in
# fuzz/corpus/<target>/; what it finds beyond them is kept in
# <build dir>/corpus/<target>/, and an input that crashes it in
# <build dir>/artifacts/<target>/. With a target, only that one runs. A
# crash fails; a tree that does not build fails with CI=true and is skipped
# with a warning otherwise.
build_and_run_fuzz_targets() {
  local dir=$1 only=${2:-} override=${3:-${VANTOREL_FUZZ_SECONDS:-}}
  local compiler=${VANTOREL_FUZZ_CXX:-/usr/bin/clang++-14}
  if ! cmake -S "$VANTOREL_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
         -DCMAKE_C_COMPILER="${compiler/clang++/clang}" -DCMAKE_CXX_COMPILER="$compiler" \
         -DVANTOREL_FUZZ=ON -DVANTOREL_SANITIZE=address,undefined -DVANTOREL_WERROR=ON \
         -DVANTOREL_TESTS=OFF -DVANTOREL_BENCHMARKS=OFF ||
     ! cmake --build "$dir" -j "${jobs:-$(nproc)}" --target vantorel_fuzz_targets; then
    if [ "${CI:-}" = true ]; then
      echo "fuzz: the fuzz tree in $dir does not build" >&2
      return 1
    fi
    echo "fuzz: the fuzz tree does not build here; skipped (CI=true fails instead)" >&2
    return 0
  fi
  local status=0 name seconds
  while read -r name seconds; do
    [ -n "$name" ] || continue
    [ -z "$only" ] || [ "$only" = "$name" ] || continue
    seconds=${override:-${seconds:-20}}
    mkdir -p "$dir/corpus/$name" "$dir/artifacts/$name"
    echo "fuzz: $name for ${seconds}s"
    "$dir/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$dir/artifacts/$name/" \
        "$dir/corpus/$name" "$VANTOREL_ROOT/fuzz/corpus/$name" >"$dir/$name.log" 2>&1 || {
      tail -n 40 "$dir/$name.log" >&2
      echo "fuzz: $name failed; the input is in $dir/artifacts/$name/" >&2
      status=1
    }
  done <"$dir/fuzz/fuzz_targets.txt"
  return $status
}
