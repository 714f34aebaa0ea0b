# Helpers shared by every component's build file.
#
# Each folder's CMakeLists.txt includes every *.cmake file beside it, one file per component,
# so components can be added without touching a shared list.

macro(tessavue_include_components)
  file(GLOB _component_files CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cmake")
  list(SORT _component_files)
  foreach(_component_file IN LISTS _component_files)
    include("${_component_file}")
  endforeach()
endmacro()

# Warnings on and fatal for our own code.
function(tessavue_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
                                           -Wnon-virtual-dtor -Wno-unused-parameter)
endfunction()

function(tessavue_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  tessavue_warnings(${name})
endfunction()

# A GoogleTest program registered with CTest. LABELS, FIXTURES and RESOURCE_LOCK are optional; a
# test that needs a service names the CTest fixture that starts it.
function(tessavue_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;FIXTURES;ENVIRONMENT"
                        ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  tessavue_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(_properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND _properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_FIXTURES)
    list(APPEND _properties FIXTURES_REQUIRED "${ARG_FIXTURES}")
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND _properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND _properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${_properties})
endfunction()

function(tessavue_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  tessavue_warnings(${name})
endfunction()

# A libFuzzer harness; built only in the fuzzing configuration (clang), where CTest runs it for a
# bounded time starting from the seed inputs in SEEDS (a folder), if given.
function(tessavue_fuzzer name)
  cmake_parse_arguments(ARG "" "SEEDS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT TESSAVUE_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  tessavue_warnings(${name})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 30)
  endif()
  set(_corpus "${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus")
  file(MAKE_DIRECTORY "${_corpus}")
  set(_folders "${_corpus}")
  if(ARG_SEEDS)
    list(APPEND _folders "${ARG_SEEDS}")
  endif()
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${ARG_SECONDS} -rss_limit_mb=2048 -timeout=10
                   ${_folders})
  math(EXPR _timeout "${ARG_SECONDS} + 120")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${_timeout} LABELS fuzz)
endfunction()
