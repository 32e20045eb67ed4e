# Helpers shared by every folder group of the suite.
find_package(Threads REQUIRED)

# th_add_library(name SOURCES ... [DEPS ...]): one static library per source folder group.
function(th_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/library ${PROJECT_SOURCE_DIR}/common)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# th_add_test(name SOURCES ... DEPS ...): a GoogleTest executable registered with ctest.
function(th_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} th_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE -Wall -Wno-unused-parameter)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TONEHAVEN_SOURCE_DIR=${PROJECT_SOURCE_DIR};TONEHAVEN_PYTHON=/usr/bin/python3"
    LABELS "${ARG_LABELS}")
endfunction()
