# The build trees of the test run, configured the same way by every script.
#
# build/asan: clang with AddressSanitizer and UndefinedBehaviorSanitizer. Its
# libraries also carry libFuzzer's coverage hooks (VANTOREL_FUZZ), so the
# same tree builds the tests, the benchmarks and the fuzz targets: one build
# of every library instead of two.
# build/tsan: g++ with ThreadSanitizer, holding only the concurrency tests.
# Both keep line tables only (-g1, set in CMakeLists.txt for sanitizer
# trees): enough for every report and backtrace, at a fraction of the size
# and link time of full debug information. Both link with lld, which links
# the large sanitized test programs in a third of the time of GNU ld.
# build/asan builds the subsystem libraries shared (VANTOREL_SHARED_LIBRARIES):
# its programs then link in a fraction of the time and disk.

# configure_sanitized_tree <dir>
configure_sanitized_tree() {
  local dir=$1 compiler=${VANTOREL_CLANG:-/usr/bin/clang++-14}
  cmake -S "$VANTOREL_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER="${compiler/clang++/clang}" -DCMAKE_CXX_COMPILER="$compiler" \
        -DVANTOREL_SANITIZE=address,undefined -DVANTOREL_FUZZ=ON -DVANTOREL_WERROR=ON \
        -DVANTOREL_SHARED_LIBRARIES=ON \
        -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
}

# configure_thread_tree <dir>
configure_thread_tree() {
  cmake -S "$VANTOREL_ROOT" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DVANTOREL_SANITIZE=thread -DVANTOREL_WERROR=ON -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld
}
