#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy, every finding an error) with the
# compile commands of a configured build; fails on any finding.
#
#   scripts/tidy.sh [build dir] [--all]
#
# The build dir defaults to build/asan. By default only what the HEAD commit
# changed is checked, against its first parent (a merge thus checks all it
# brings in):
#   - a changed .cpp file under src/, tests/ or bench/;
#   - for a changed header, the .cpp files that include it directly (by its
#     path below src/ or by its bare name, as the test helpers are included)
#     and the .cpp file of the same stem; a header reached only through other
#     headers is not followed;
#   - everything when .clang-tidy itself changed.
# With --all, or in a clone whose HEAD has no parent (a fresh clone of a
# single commit), the whole tree is checked: on two cores that takes several
# minutes, more than a routine CI run should spend on it.
# VANTOREL_TIDY_JOBS sets the number of parallel clang-tidy runs (nproc).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib/packages.sh"

build_dir=$root/build/asan
whole_tree=0
for argument in "$@"; do
  case $argument in
    --all) whole_tree=1 ;;
    *) build_dir=$argument ;;
  esac
done
database=$build_dir/compile_commands.json
if [ ! -f "$database" ]; then
  echo "tidy: no $database; configure the build first" >&2
  exit 1
fi

VANTOREL_PACKAGES=(clang-tidy)
ensure_packages

# The files the HEAD commit changed, relative to the top of the tree.
changed_files() {
  git -C "$root" diff --name-only --diff-filter=d HEAD~1 HEAD
}

# The .cpp files to check for one changed file.
files_for() {
  local file=$1
  case $file in
    tests/*/fixtures/*) return 0 ;;  # inputs of the structure tests, some faulty on purpose
    src/* | tests/* | bench/*) ;;
    *) return 0 ;;
  esac
  case $file in
    *.cpp) echo "$file" ;;
    *.h)
      local stem=${file%.h} spelled=${file#src/}
      [ -f "$root/$stem.cpp" ] && echo "$stem.cpp"
      git -C "$root" grep -l -F -e "#include \"$spelled\"" -e "#include \"$(basename "$file")\"" \
          -- 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp' || true
      ;;
  esac
}

if [ $whole_tree -eq 0 ] && ! git -C "$root" rev-parse --verify -q HEAD~1 >/dev/null; then
  echo "tidy: HEAD has no parent; checking the whole tree"
  whole_tree=1
fi
if [ $whole_tree -eq 0 ] && changed_files | grep -x '.clang-tidy' >/dev/null; then
  echo "tidy: .clang-tidy changed; checking the whole tree"
  whole_tree=1
fi

# run-clang-tidy takes regular expressions.
as_pattern() { printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g'; }

# The compile commands with one entry per source file: a unity build
# (VANTOREL_UNITY_LIBRARIES, VANTOREL_UNITY_TESTS) compiles the source files
# eight to a generated unit, and each of them is checked with the command of
# its unit.
tidy_dir=$(mktemp -d)
trap 'rm -rf "$tidy_dir"' EXIT
/usr/bin/python3 - "$build_dir/compile_commands.json" "$tidy_dir/expanded.json" <<'PYTHON'
import json, os, re, sys
entries = []
for entry in json.load(open(sys.argv[1])):
    unit = entry["file"]
    if not re.search(r"/Unity/unity_[0-9]+_cxx\.cxx$", unit):
        entries.append(entry)
        continue
    relative = os.path.relpath(unit, entry["directory"])
    for line in open(unit):
        included = re.match(r'#include "(.*)"', line)
        if included:
            source = included.group(1)
            command = entry["command"].replace("-c " + unit, "-c " + source).replace("-c " + relative, "-c " + source)
            entries.append(dict(entry, file=source, command=command))
json.dump(entries, open(sys.argv[2], "w"), indent=1)
PYTHON
database=$tidy_dir/expanded.json

patterns=()
if [ $whole_tree -eq 1 ]; then
  patterns=("^$(as_pattern "$root")/(src|tests|bench)/(?!.*/fixtures/)")
else
  mapfile -t files < <(changed_files | while read -r file; do files_for "$file"; done | sort -u)
  for file in "${files[@]}"; do
    # Only files the build compiles.
    grep -qF "\"$root/$file\"" "$database" || continue
    patterns+=("^$(as_pattern "$root/$file")\$")
  done
  if [ ${#patterns[@]} -eq 0 ]; then
    echo "tidy: HEAD changes no C++ file the build compiles"
    exit 0
  fi
  echo "tidy: checking ${#patterns[@]} file(s) HEAD changes"
fi

# The compile commands as clang-tidy needs them: the test programs are
# compiled with a precompiled header, which clang-tidy need not read (each
# file includes what it uses; g++'s form it cannot read at all, and clang's
# is checked against the flags of the tidy run), and each library's headers
# are reached through an include root in the build tree, which is put back
# to src/ so that headers are checked and named where they live.
sed -E "s# -Winvalid-pch##g; s# -include [^ ]*/cmake_pch\\.hxx##g; s# -Xclang -include-pch -Xclang [^ ]*/cmake_pch\\.hxx\\.pch##g; s# -Xclang -include -Xclang [^ ]*/cmake_pch\\.hxx##g; s# -I$(as_pattern "$build_dir")/include/[a-z_]+# -I$root/src#g" \
    "$database" >"$tidy_dir/compile_commands.json"

run-clang-tidy -quiet -j "${VANTOREL_TIDY_JOBS:-$(nproc)}" -p "$tidy_dir" "${patterns[@]}"
