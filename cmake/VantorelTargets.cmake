# An include root that holds one subsystem only: <build>/include/<subsystem>/
# <subsystem> is a link to src/<subsystem>, so "foundation/text/utf.h" is found
# by whoever links vantorel_foundation and by nobody else. The compiler would
# name headers by their path through the link; the prefix maps make debug
# information (and so sanitizer reports and debuggers) name the real files.
# Both spellings are mapped: the absolute one, and the one relative to the
# build tree that ccache passes when CCACHE_BASEDIR covers the tree. The maps
# travel with the include root to every target that links the library.
# vantorel_include_root(<subsystem> <root variable> <prefix maps variable>)
function(vantorel_include_root subsystem root_var maps_var)
  set(root "${PROJECT_BINARY_DIR}/include/${subsystem}")
  if(NOT IS_SYMLINK "${root}/${subsystem}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${subsystem}" "${root}/${subsystem}" SYMBOLIC)
  endif()
  file(RELATIVE_PATH source_from_build "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}/src/${subsystem}")
  set(${root_var} "${root}" PARENT_SCOPE)
  set(${maps_var}
      "-ffile-prefix-map=${root}/${subsystem}=${PROJECT_SOURCE_DIR}/src/${subsystem}"
      "-ffile-prefix-map=include/${subsystem}/${subsystem}=${source_from_build}"
      PARENT_SCOPE)
endfunction()

# One library per subsystem, built from every source file of its folder:
# static, or shared with VANTOREL_SHARED_LIBRARIES (CMakeLists.txt).
# Its include root carries its own headers only; those of the subsystems below
# come through linking them, so an include against the layer order fails to
# compile.
# vantorel_library(<subsystem> [DEPS <targets>...])
function(vantorel_library subsystem)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  set(target vantorel_${subsystem})
  vantorel_include_root(${subsystem} include_root prefix_maps)
  if(sources MATCHES "\\.cpp")
    if(VANTOREL_SHARED_LIBRARIES)
      add_library(${target} SHARED ${sources})
      # No <target>_EXPORTS define: the objects keep the compile commands of
      # the static build, and so its ccache entries.
      set_target_properties(${target} PROPERTIES DEFINE_SYMBOL "")
    else()
      add_library(${target} STATIC ${sources})
    endif()
    target_include_directories(${target} PUBLIC "${include_root}")
    target_compile_options(${target} PUBLIC ${prefix_maps} PRIVATE ${VANTOREL_FUZZ_COVERAGE})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    if(VANTOREL_UNITY_LIBRARIES)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VANTOREL_UNITY_BATCH})
    endif()
  else()
    # A subsystem whose folder holds no code yet still takes part in linking.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${include_root}")
    target_compile_options(${target} INTERFACE ${prefix_maps})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTOREL_LIBRARIES ${target})
endfunction()

# The precompiled header every test executable shares. The compiler accepts
# it only where the flags that shape code match: every test, and its owner,
# compiles with -fPIC, which Qt's interface adds after the -fPIE of
# executables anyway wherever a test links Qt.
function(vantorel_test_headers)
  set(source "${PROJECT_BINARY_DIR}/vantorel_test_headers.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "int main() { return 0; }\n")
  add_executable(vantorel_test_headers "${source}")
  target_link_libraries(vantorel_test_headers PRIVATE GTest::gmock)
  vantorel_test_compile_flags(vantorel_test_headers)
  target_precompile_headers(vantorel_test_headers PRIVATE
      <gmock/gmock.h> <gtest/gtest.h> <string> <vector> <memory> <functional> <map>)
  vantorel_pch_ccache(vantorel_test_headers)
endfunction()

function(vantorel_test_compile_flags target)
  target_compile_options(${target} PRIVATE -fPIC)
  target_compile_definitions(${target} PRIVATE
      VANTOREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      VANTOREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# ccache caches what is compiled with a precompiled header only when told
# that the header's macros and time stamps may differ (no test uses
# __DATE__ or __TIME__).
function(vantorel_pch_ccache target)
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
        "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CCACHE_PROGRAM}")
  endif()
endfunction()

# All executables of concurrency tests: the ThreadSanitizer tree builds only
# this target (and what it links), not the whole tree.
add_custom_target(vantorel_concurrency_tests)

# GoogleTest executables for one subsystem from every *_test.cpp below
# tests/<subsystem>/ (its rooms included), registered with CTest under the
# subsystem's label. Helpers at the suite's top are found from every room.
# The files named after CONCURRENCY run threads: they make a second
# executable, <subsystem>_concurrency_tests, that also carries the label
# "concurrency" and is what the ThreadSanitizer tree builds and runs.
# The files named after SLOW hold tests that take minutes (real key
# generation): they make <subsystem>_slow_tests, labelled "slow", whose suites
# may run for VANTOREL_SLOW_TEST_TIMEOUT seconds and start before the others
# (a high COST), so that a parallel run overlaps them with the rest. Every run
# still runs them (`ctest -LE slow` leaves them out of a quick local loop).
# vantorel_test_suite(<subsystem> [DEPS <targets>...] [LABELS <extra labels>...]
#                     [CONCURRENCY <test files relative to the suite>...]
#                     [SLOW <test files relative to the suite>...]
#                     [LOCKED <resource> <test files relative to the suite>...]
#                     [OWN_CLUSTER <test files relative to the suite>...]
#                     [OWN_CLUSTER_ENVIRONMENT <variable=value>...] [OWN_CLUSTER_SLOW])
# The files after LOCKED <resource> share something of which the test cluster
# has only one (the core database, say): they make <subsystem>_locked_tests,
# whose suites hold the CTest resource lock <resource>, so that no two of them
# run at once while the rest of the run goes on in parallel.
# The files after OWN_CLUSTER make <subsystem>_own_cluster_tests, each of whose
# tests runs against a PostgreSQL cluster started for it alone
# (scripts/lib/with_own_cluster.sh): tests that create databases, role
# logins and the core database from scratch. OWN_CLUSTER_ENVIRONMENT sets
# variables for those tests and the start of their clusters (for example
# VANTOREL_PG_MAX_CONNECTIONS, scripts/peers/postgres.sh); OWN_CLUSTER_SLOW
# gives them the label "slow" and the slow tests' time-out.
# A file named after CONCURRENCY and after LOCKED or OWN_CLUSTER goes into
# <subsystem>_locked_concurrency_tests or <subsystem>_own_cluster_concurrency_tests:
# labelled "concurrency" (and so built and run under ThreadSanitizer too),
# with the lock or the cluster of its own. A file named after SLOW and after
# OWN_CLUSTER goes into <subsystem>_own_cluster_slow_tests: a cluster of its
# own for each test, with the slow tests' label and time-out.
set(VANTOREL_SLOW_TEST_TIMEOUT 1200)
function(vantorel_test_suite subsystem)
  cmake_parse_arguments(ARG "OWN_CLUSTER_SLOW" "" "DEPS;LABELS;CONCURRENCY;SLOW;LOCKED;OWN_CLUSTER;OWN_CLUSTER_ENVIRONMENT"
                        ${ARGN})
  set(own_cluster_labels "${subsystem};${ARG_LABELS}")
  set(own_cluster_properties)
  if(ARG_OWN_CLUSTER_ENVIRONMENT)
    list(APPEND own_cluster_properties ENVIRONMENT ${ARG_OWN_CLUSTER_ENVIRONMENT})
  endif()
  set(own_cluster_environment)
  if(ARG_OWN_CLUSTER_ENVIRONMENT)
    set(own_cluster_environment ENVIRONMENT ${ARG_OWN_CLUSTER_ENVIRONMENT})
  endif()
  if(ARG_OWN_CLUSTER_SLOW)
    list(APPEND own_cluster_labels slow)
    list(APPEND own_cluster_properties TIMEOUT ${VANTOREL_SLOW_TEST_TIMEOUT} COST 1000)
  endif()
  if(own_cluster_properties)
    list(PREPEND own_cluster_properties PROPERTIES)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  set(lock_resource)
  if(ARG_LOCKED)
    list(POP_FRONT ARG_LOCKED lock_resource)
  endif()
  set(own_cluster_slow_sources)
  foreach(kind IN ITEMS concurrency slow locked own_cluster)
    string(TOUPPER ${kind} list_name)
    set(${kind}_sources)
    set(${kind}_concurrency_sources)
    foreach(file IN LISTS ARG_${list_name})
      set(file "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
      if(kind MATCHES "^(locked|own_cluster)$" AND file IN_LIST concurrency_sources)
        # A threaded file that also needs the lock or a cluster of its own.
        list(REMOVE_ITEM concurrency_sources "${file}")
        list(APPEND ${kind}_concurrency_sources "${file}")
        continue()
      endif()
      if(kind STREQUAL "own_cluster" AND file IN_LIST slow_sources)
        # A slow file that needs a cluster of its own.
        list(REMOVE_ITEM slow_sources "${file}")
        list(APPEND own_cluster_slow_sources "${file}")
        continue()
      endif()
      if(NOT file IN_LIST sources)
        message(FATAL_ERROR "vantorel_test_suite(${subsystem}): no test file ${file}")
      endif()
      list(REMOVE_ITEM sources "${file}")
      list(APPEND ${kind}_sources "${file}")
    endforeach()
  endforeach()
  if(sources)
    vantorel_test_executable(${subsystem}_tests "${sources}" "${subsystem};${ARG_LABELS}" ${subsystem} ${ARG_DEPS})
  endif()
  if(concurrency_sources)
    vantorel_test_executable(${subsystem}_concurrency_tests "${concurrency_sources}"
                             "${own_cluster_labels};concurrency" ${subsystem} ${ARG_DEPS})
    add_dependencies(vantorel_concurrency_tests ${subsystem}_concurrency_tests)
  endif()
  if(slow_sources)
    # Each slow test has the whole time-out to itself and may run beside
    # its suite's others: a suite of two crash tests would need both.
    vantorel_test_executable(${subsystem}_slow_tests "${slow_sources}"
                             "${subsystem};${ARG_LABELS};slow" ${subsystem} ${ARG_DEPS} PER_TEST
                             PROPERTIES TIMEOUT ${VANTOREL_SLOW_TEST_TIMEOUT} COST 1000)
  endif()
  if(locked_sources)
    vantorel_test_executable(${subsystem}_locked_tests "${locked_sources}" "${subsystem};${ARG_LABELS}"
                             ${subsystem} ${ARG_DEPS} PROPERTIES RESOURCE_LOCK ${lock_resource})
  endif()
  if(locked_concurrency_sources)
    vantorel_test_executable(${subsystem}_locked_concurrency_tests "${locked_concurrency_sources}"
                             "${own_cluster_labels};concurrency" ${subsystem} ${ARG_DEPS}
                             PROPERTIES RESOURCE_LOCK ${lock_resource})
    add_dependencies(vantorel_concurrency_tests ${subsystem}_locked_concurrency_tests)
  endif()
  if(own_cluster_sources)
    vantorel_test_executable(${subsystem}_own_cluster_tests "${own_cluster_sources}" "${own_cluster_labels}"
                             ${subsystem} ${ARG_DEPS}
                             EXECUTOR "${PROJECT_SOURCE_DIR}/scripts/lib/with_own_cluster.sh" PER_TEST
                             ${own_cluster_properties})
  endif()
  if(own_cluster_slow_sources)
    vantorel_test_executable(${subsystem}_own_cluster_slow_tests "${own_cluster_slow_sources}"
                             "${own_cluster_labels};slow" ${subsystem} ${ARG_DEPS}
                             EXECUTOR "${PROJECT_SOURCE_DIR}/scripts/lib/with_own_cluster.sh" PER_TEST
                             PROPERTIES TIMEOUT ${VANTOREL_SLOW_TEST_TIMEOUT} COST 1000
                                        ${own_cluster_environment})
  endif()
  if(own_cluster_concurrency_sources)
    vantorel_test_executable(${subsystem}_own_cluster_concurrency_tests "${own_cluster_concurrency_sources}"
                             "${own_cluster_labels};concurrency" ${subsystem} ${ARG_DEPS}
                             EXECUTOR "${PROJECT_SOURCE_DIR}/scripts/lib/with_own_cluster.sh" PER_TEST
                             ${own_cluster_properties})
    add_dependencies(vantorel_concurrency_tests ${subsystem}_own_cluster_concurrency_tests)
  endif()
endfunction()

# vantorel_test_executable(<target> <sources> <labels> <subsystem> <deps>...
#                          [EXECUTOR <program>] [PER_TEST] [PROPERTIES <test property> <value>...])
# Each GoogleTest suite of the executable is one CTest test that runs the
# suite's tests in one process; with PER_TEST each test is one
# (cmake/VantorelSuiteTests.cmake). The properties are set on every one of
# them, beside its labels. The executor, when given, runs every one of them:
# its command follows it.
function(vantorel_test_executable target sources labels subsystem)
  cmake_parse_arguments(ARG "PER_TEST" "EXECUTOR" "PROPERTIES" ${ARGN})
  add_executable(${target} ${sources})
  # Call stacks that tests log or read name the functions (see src/main).
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  target_link_libraries(${target} PRIVATE vantorel_${subsystem} ${ARG_UNPARSED_ARGUMENTS}
                        GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  vantorel_test_compile_flags(${target})
  # Every test file includes GoogleTest and gmock; parsing them once for the
  # whole tree instead of once per file is most of what precompiling saves.
  # The header is compiled once and shared: one copy per executable cost
  # over 100 MB of disk each under the sanitizers.
  target_precompile_headers(${target} REUSE_FROM vantorel_test_headers)
  vantorel_pch_ccache(${target})
  if(VANTOREL_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VANTOREL_UNITY_BATCH})
  endif()
  # The tests are listed once the executable is linked; CTest reads the list
  # it wrote through the include file below.
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake")
  add_custom_command(
      TARGET ${target} POST_BUILD
      BYPRODUCTS "${tests_file}"
      COMMAND "${CMAKE_COMMAND}" -D "TARGET=${target}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
              -D "TEST_EXECUTOR=${ARG_EXECUTOR}" -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
              -D "DISCOVERY_TIMEOUT=120" -D "CTEST_FILE=${tests_file}" -D "PER_TEST=${ARG_PER_TEST}"
              -P "${PROJECT_SOURCE_DIR}/cmake/VantorelSuiteTests.cmake"
      VERBATIM)
  # The labels are set in the include file: a label list handed through a
  # command line would be split into separate arguments.
  list(REMOVE_ITEM labels "")
  list(REMOVE_DUPLICATES labels)
  string(REPLACE ";" " " properties "${ARG_PROPERTIES}")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(WRITE "${include_file}"
       "if(EXISTS \"${tests_file}\")\n"
       "  include(\"${tests_file}\")\n"
       "  if(${target}_TESTS)\n"
       "    set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\" ${properties})\n"
       "  endif()\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# One Google Benchmark executable per bench/<name>_bench.cpp. Each is also
# registered as a short smoke run so that CI proves it still runs: with
# VANTOREL_BENCH_SMOKE=1 the benchmark takes its smallest sizes and fewest
# iterations (bench/smoke.h), since many fix their own and the minimum time
# does not shorten them.
function(vantorel_benchmark source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  add_test(NAME ${name}_smoke COMMAND ${name} --benchmark_min_time=0.001)
  # A benchmark that skips with an error still exits with 0.
  set_tests_properties(${name}_smoke PROPERTIES LABELS bench FAIL_REGULAR_EXPRESSION "ERROR OCCURRED"
                       ENVIRONMENT VANTOREL_BENCH_SMOKE=1)
endfunction()

# One libFuzzer executable of the VANTOREL_FUZZ tree, built by the target
# vantorel_fuzz_targets (which builds the libraries it links and nothing
# else) and listed in <build>/fuzz/fuzz_targets.txt, from which
# scripts/lib/fuzz.sh runs each. Seeds go in fuzz/corpus/<name>/.
# SECONDS is the target's share of the CI fuzzing budget (20 when not given);
# the shares are listed in fuzz/CMakeLists.txt, the one place they are set.
# vantorel_fuzz_target(<name> SOURCES <files>... [DEPS <targets>...] [SECONDS <n>])
add_custom_target(vantorel_fuzz_targets)
function(vantorel_fuzz_target name)
  cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 20)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${VANTOREL_FUZZ_COVERAGE})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(vantorel_fuzz_targets ${name})
  file(APPEND "${PROJECT_BINARY_DIR}/fuzz/fuzz_targets.txt" "${name} ${ARG_SECONDS}\n")
endfunction()
