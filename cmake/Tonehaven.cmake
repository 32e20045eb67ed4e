# Helpers shared by every folder group of the suite.
find_package(Threads REQUIRED)

# th_add_library(name [DEPS ...]): one static library per source folder group, holding
# every .cpp file of the folder (and of the folders named with EXTRA_DIRS).
function(th_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA_DIRS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir ${ARG_EXTRA_DIRS})
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${more})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/library ${PROJECT_SOURCE_DIR}/common)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# th_add_test(name DEPS ...): one GoogleTest executable of every *Test.cpp of the folder,
# registered with ctest.
function(th_add_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} th_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE -Wall -Wno-unused-parameter)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TONEHAVEN_SOURCE_DIR=${PROJECT_SOURCE_DIR};TONEHAVEN_PYTHON=/usr/bin/python3;TONEHAVEN_HAL=sim;TONEHAVEN_HAL_DEVICES="
    LABELS "${ARG_LABELS}")
endfunction()
