# Helpers that give every own target the same standard, warnings and layout.

set(RAZUVOD_WARNINGS -Wall -Wextra -Wpedantic -Werror)

# rz_library(<name> SOURCES ... [DEPS ...] [INCLUDE <dir>])
# A static library whose headers are included from its src/ root.
function(rz_library name)
  cmake_parse_arguments(ARG "" "INCLUDE" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(NOT ARG_INCLUDE)
    set(ARG_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
  target_compile_options(${name} PRIVATE ${RAZUVOD_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# rz_test(<name> LABEL <label> SOURCES ... [DEPS ...] [USES_FIXTURES])
# A GoogleTest program; each test case becomes a ctest test carrying the label.
# USES_FIXTURES: the tests read files from RAZUVOD_FIXTURES_DIR, so ctest runs the
# generators first (they skip work when their files are up to date).
# RESOURCE_LOCK: ctest never runs two tests holding the same lock at once.
function(rz_test name)
  cmake_parse_arguments(ARG "USES_FIXTURES" "LABEL;RESOURCE_LOCK" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "rz_test(${name}) needs a LABEL")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${RAZUVOD_WARNINGS})
  # Shared test helpers: #include "testing/temp_dir.hpp".
  target_include_directories(${name} PRIVATE ${RAZUVOD_GENERATED_DIR}
                                             ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  set(props LABELS ${ARG_LABEL})
  if(ARG_USES_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED generated_files)
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
  # tests_<label> builds just one component's tests (used by sanitizer runs).
  if(NOT TARGET tests_${ARG_LABEL})
    add_custom_target(tests_${ARG_LABEL})
  endif()
  add_dependencies(tests_${ARG_LABEL} ${name})
endfunction()
