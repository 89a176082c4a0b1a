# One static library per subsystem, built from every source file of its folder.
# vantorel_library(<subsystem> [DEPS <targets>...])
function(vantorel_library subsystem)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  add_library(vantorel_${subsystem} STATIC ${sources})
  target_include_directories(vantorel_${subsystem} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(vantorel_${subsystem} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY VANTOREL_LIBRARIES vantorel_${subsystem})
endfunction()

# One GoogleTest executable per subsystem from tests/<subsystem>/*_test.cpp,
# registered with CTest under the subsystem's label.
# vantorel_test_suite(<subsystem> [DEPS <targets>...] [LABELS <extra labels>...])
function(vantorel_test_suite subsystem)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  set(target ${subsystem}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE vantorel_${subsystem} ${ARG_DEPS}
                        GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
      VANTOREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      VANTOREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS "${subsystem};${ARG_LABELS}")
endfunction()

# One Google Benchmark executable per bench/<name>_bench.cpp. Each is also
# registered as a short smoke run so that CI proves it still runs.
function(vantorel_benchmark source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  add_test(NAME ${name}_smoke COMMAND ${name} --benchmark_min_time=0.001)
  set_tests_properties(${name}_smoke PROPERTIES LABELS bench)
endfunction()
