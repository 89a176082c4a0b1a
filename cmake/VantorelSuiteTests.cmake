# Runs in script mode after a test executable is linked (see
# vantorel_test_executable): lists the executable's GoogleTest tests and
# writes CTEST_FILE, which registers them with CTest.
#
# By default each test suite is one CTest test, "<target>:<Suite>", that runs
# the suite's tests in one process (--gtest_filter=<Suite>.*). A sanitized
# test program takes about half a second to start and exit, so one process
# per test cost more than most tests themselves. A failing suite's output
# names the failing test ("[  FAILED  ] <Suite>.<Test>"), and a suite that
# runs out of time shows the last test it started ("[ RUN      ] ...").
# With PER_TEST set each test is one CTest test, "<target>:<Suite>.<Test>":
# for executables whose every test needs something of its own (a PostgreSQL
# cluster started for it, say).
# Suites and tests named DISABLED_ are not registered; GoogleTest leaves them
# out of a filter run anyway. A CTest test counts as skipped only when every
# test it ran skipped. A suite may run for 600 seconds (the time-out of one
# test in CI, scripts/test.sh) plus 60 for each test beyond its first, unless
# its executable sets a time-out of its own.
#
# Variables: TARGET, TEST_EXECUTABLE, TEST_EXECUTOR (may be empty),
# TEST_WORKING_DIR, DISCOVERY_TIMEOUT, CTEST_FILE, PER_TEST (may be empty).
cmake_minimum_required(VERSION 3.22)

set(listing "${CTEST_FILE}.json")
file(REMOVE "${listing}")
execute_process(
  COMMAND ${TEST_EXECUTOR} "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_output=json:${listing}"
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS "${listing}")
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${output}")
endif()
file(READ "${listing}" json)
file(REMOVE "${listing}")

# The summary GoogleTest prints when no test passed and every one skipped:
# nothing but the list of skipped tests may follow it, so a failure, a crash
# or a sanitizer report after it never reads as a skip.
set(all_skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)+(\n *YOU HAVE [0-9]+ DISABLED TESTS?\n*)?$")

# quoted(<variable> <text>): the text as one bracket argument of a CTest file.
function(quoted variable text)
  set(equals "=")
  while(text MATCHES "]${equals}]")
    string(APPEND equals "=")
  endwhile()
  set(${variable} "[${equals}[${text}]${equals}]" PARENT_SCOPE)
endfunction()

set(script "")
set(registered "")
# register(<name> <filter> <tests>): one CTest test running the tests the
# filter picks, that many.
macro(register name filter tests)
  quoted(quoted_name "${TARGET}:${name}")
  set(command "")
  foreach(word IN LISTS TEST_EXECUTOR ITEMS "${TEST_EXECUTABLE}" "--gtest_filter=${filter}")
    quoted(quoted_word "${word}")
    string(APPEND command " ${quoted_word}")
  endforeach()
  quoted(quoted_dir "${TEST_WORKING_DIR}")
  quoted(quoted_skip "${all_skipped}")
  math(EXPR timeout "600 + 60 * (${tests} - 1)")
  string(APPEND script
         "add_test(${quoted_name}${command})\n"
         "set_tests_properties(${quoted_name} PROPERTIES WORKING_DIRECTORY ${quoted_dir} TIMEOUT ${timeout}\n"
         "                     SKIP_REGULAR_EXPRESSION ${quoted_skip})\n")
  # CTest file lists are ';'-separated: a name carrying one is escaped.
  string(REPLACE ";" "\\;" list_entry "${TARGET}:${name}")
  list(APPEND registered "${list_entry}")
endmacro()

string(JSON suite_count LENGTH "${json}" testsuites)
if(suite_count GREATER 0)
  math(EXPR last_suite "${suite_count} - 1")
  foreach(suite_index RANGE ${last_suite})
    string(JSON suite GET "${json}" testsuites ${suite_index} name)
    if(suite MATCHES "^DISABLED_")
      continue()
    endif()
    string(JSON test_count LENGTH "${json}" testsuites ${suite_index} testsuite)
    math(EXPR last_test "${test_count} - 1")
    set(enabled 0)
    foreach(test_index RANGE ${last_test})
      string(JSON test GET "${json}" testsuites ${suite_index} testsuite ${test_index} name)
      if(test MATCHES "^DISABLED_")
        continue()
      endif()
      math(EXPR enabled "${enabled} + 1")
      if(PER_TEST)
        register("${suite}.${test}" "${suite}.${test}" 1)
      endif()
    endforeach()
    if(NOT PER_TEST AND enabled GREATER 0)
      register("${suite}" "${suite}.*" ${enabled})
    endif()
  endforeach()
endif()

quoted(quoted_list "${registered}")
string(APPEND script "set(${TARGET}_TESTS ${quoted_list})\n")
file(WRITE "${CTEST_FILE}" "${script}")
