# Helpers that give every own target the same standard, warnings and layout.

set(RAZUVOD_WARNINGS -Wall -Wextra -Wpedantic -Werror)
# GCC 12 reports out-of-bounds copies and reads inside the std::string code it inlines into ours
# where there are none, a known fault of that release; which files it hits changes with its
# inlining, which the precompiled headers below move.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND RAZUVOD_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()

# Test programs are built at -Og: their own code is assertions and set-up, and -O1 spends a tenth
# to a quarter more of their compile time, -O2 more still, for nothing the tests measure. The code
# under test keeps -O2. Below -O2 GCC 12 cannot follow std::expected's active member and warns of
# uninitialised reads that are not.
set(RAZUVOD_TEST_OPTIMIZATION $<$<CONFIG:RelWithDebInfo>:-Og>
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)

# Precompiled headers: the standard headers most of our files include, and for the test programs
# GoogleTest too, are parsed once per build and reused by every library or test program. Each kind
# has a target of its own whose flags its users share; a user whose flags differ fails to build
# (-Winvalid-pch under -Werror) rather than silently parsing everything again.
set(RAZUVOD_STD_HEADERS
    <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <mutex>
    <optional> <span> <sstream> <stop_token> <string> <string_view> <utility> <variant> <vector>)
set(RAZUVOD_PCH_ANCHOR ${CMAKE_BINARY_DIR}/generated/precompiled_anchor.cpp)
file(CONFIGURE OUTPUT ${RAZUVOD_PCH_ANCHOR}
     CONTENT "// Compiled only to give the precompiled headers a target.\n")

add_library(razuvod_library_pch OBJECT ${RAZUVOD_PCH_ANCHOR})
target_compile_options(razuvod_library_pch PRIVATE ${RAZUVOD_WARNINGS})
target_precompile_headers(razuvod_library_pch PRIVATE ${RAZUVOD_STD_HEADERS})
set_target_properties(razuvod_library_pch PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(razuvod_test_pch OBJECT ${RAZUVOD_PCH_ANCHOR})
target_compile_options(razuvod_test_pch PRIVATE ${RAZUVOD_WARNINGS} ${RAZUVOD_TEST_OPTIMIZATION})
target_link_libraries(razuvod_test_pch PRIVATE GTest::gmock GTest::gtest)
target_precompile_headers(razuvod_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> ${RAZUVOD_STD_HEADERS})

# Libraries compile their files in unity batches (below), as the test programs do, for
# the same reason: the headers are parsed once per batch. A library's file therefore shares its
# namespace scope with the others of its library, so names in anonymous namespaces must differ
# between them, and a helper two files need is defined once in a header.
# -DRAZUVOD_UNITY_LIBRARIES=OFF compiles each file alone.
option(RAZUVOD_UNITY_LIBRARIES "Compile each library's files in unity batches" ON)
# Files per batch, for libraries and test programs alike. Sixteen keeps a rebuild after one edit
# short; a build from nothing (a fresh clone in CI) compiles fastest with each library and program
# in one batch (0), which parses every header once per target: a fifth less compile time, for up to
# 2 GB of memory per compiler.
set(RAZUVOD_UNITY_BATCH_SIZE 16 CACHE STRING "Files per unity batch; 0 puts a target's files in one")

# rz_unity_library(<target>): the library's files in unity batches, unless RAZUVOD_UNITY_LIBRARIES
# is off.
function(rz_unity_library target)
  if(RAZUVOD_UNITY_LIBRARIES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${RAZUVOD_UNITY_BATCH_SIZE})
    # A batch #includes the .cpp files, so GCC takes a class defined in one for a header's and
    # warns when it holds the file's anonymous-namespace types; the class is still that file's.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    # GCC 12 inlines more of std::variant's moves into a batch's functions, and then reports
    # reads of the inactive alternative as maybe uninitialised, which they are not (as for the
    # test programs, above).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
  endif()
endfunction()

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
  target_precompile_headers(${name} REUSE_FROM razuvod_library_pch)
  rz_unity_library(${name})
endfunction()

# Test programs compile their files in unity batches: parsing the project's headers and
# instantiating their templates once per batch instead of once per file takes most of their compile
# time off; in the programs of more than eight files, batches of sixteen take a fifth off batches
# of eight. A test file therefore shares its namespace scope with the others of its program, so
# names in anonymous namespaces must differ between them. -DRAZUVOD_UNITY_TESTS=OFF compiles each
# file alone.
option(RAZUVOD_UNITY_TESTS "Compile each test program's files in unity batches" ON)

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
  target_compile_options(${name} PRIVATE ${RAZUVOD_WARNINGS} ${RAZUVOD_TEST_OPTIMIZATION})
  target_precompile_headers(${name} REUSE_FROM razuvod_test_pch)
  if(RAZUVOD_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${RAZUVOD_UNITY_BATCH_SIZE})
  endif()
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
