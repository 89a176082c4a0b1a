# Checks of the source tree that need no build.

# Fails when a tracked *.cpp or *.h file is not formatted as .clang-format
# wants. Passes while the tree has no .clang-format: there is no style to hold
# the files to yet.
check_format() {
  local root=${VANTOREL_ROOT:?}
  [ -f "$root/.clang-format" ] || return 0
  local files=()
  mapfile -d '' -t files < <(git -C "$root" ls-files -z -- '*.cpp' '*.h')
  [ ${#files[@]} -gt 0 ] || return 0
  (cd "$root" && printf '%s\0' "${files[@]}" | xargs -0 clang-format --dry-run -Werror) || {
    echo "check_format: the files above are not formatted as .clang-format wants; run clang-format -i on them" >&2
    return 1
  }
}
