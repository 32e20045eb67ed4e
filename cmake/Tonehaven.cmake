# Helpers shared by every folder group of the suite.
find_package(Threads REQUIRED)

# The JUCE module headers, precompiled once for the libraries and test executables most of
# whose sources include them (JUCE_PCH of th_add_library and th_add_test): parsing them costs
# each source seconds, loading their precompiled form a fraction of one. Sources that never
# include JUCE are better off without it, as loading the header is not free.
set(TH_JUCE_PCH_HEADERS <juce_core/juce_core.h> <juce_events/juce_events.h>
  <juce_data_structures/juce_data_structures.h> <juce_audio_basics/juce_audio_basics.h>
  <juce_audio_formats/juce_audio_formats.h> <juce_audio_devices/juce_audio_devices.h>)
# The same with the drawing and window modules (JUCE_GUI_PCH), for the windows' libraries and
# every target where a good part of the sources reach juce_gui_basics, even through one of our
# headers: those headers are the costliest of all to parse (a window's source spent most of its
# minute in them), and loading them precompiled costs a source little more than the plain set.
set(TH_JUCE_GUI_PCH_HEADERS ${TH_JUCE_PCH_HEADERS} <juce_graphics/juce_graphics.h>
  <juce_gui_basics/juce_gui_basics.h>)
# Every form also holds the POCO Data headers that the database's own headers include: most
# sources that link Poco reach them through the song library's headers, and parsing them costs a
# source about as much as loading the whole precompiled header does. For the others they add a
# tenth to half a second to a load, less than a form of their own would cost to build.
set(TH_POCO_PCH_HEADERS <Poco/Types.h> <Poco/Nullable.h> <Poco/Data/Session.h> <Poco/Data/TypeHandler.h>
  <Poco/Data/AbstractBinder.h> <Poco/Data/AbstractExtractor.h> <Poco/Data/AbstractPreparator.h>
  <Poco/Data/DataException.h>)
# A precompiled header is used only with the definitions it was built with. Poco's (its feature
# macros _FILE_OFFSET_BITS, _XOPEN_SOURCE... and its own POCO_*) would otherwise split every form
# in two, each compiled for a few targets. So every target that shares a precompiled header
# compiles with Poco's definitions, whether it links Poco or not. For C++ under GCC the feature
# macros change nothing: g++ always defines _GNU_SOURCE, which makes glibc's headers ignore
# _XOPEN_SOURCE and already implies the large-file interfaces, and on x86-64 off_t is 64 bits
# anyway (its stat and open calls become stat64 and open64, the same functions); the POCO_*
# macros are read only by Poco's headers.
set(TH_POCO_DEFINITIONS $<TARGET_PROPERTY:Poco::Foundation,INTERFACE_COMPILE_DEFINITIONS>)
set(TH_LIB_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# Unity batches: the sources of a library or test executable compiled TONEHAVEN_UNITY_BATCH at a
# time, as one translation unit. Each source that reuses a precompiled JUCE header otherwise
# loads it on its own, and on a virtual machine that load (a few hundred MB mapped and
# relocated) costs some seconds of CPU, more than many sources' own code; a batch loads it
# once, and parses the headers outside it once. 0 or 1 compiles each source on its own, which
# suits editing one file over and over. The sources listed in cmake/NoUnity.cmake (file-local
# names or macros that another source of the same target also defines) are compiled alone.
#
# The test executables that load a precompiled JUCE header (GoogleTest with JUCE, with its windows
# for some: the largest headers) batch TONEHAVEN_TEST_UNITY_BATCH of their sources at a time:
# every batch saved is one load of that header less. Where the header is small (GoogleTest
# alone), larger batches cost more than they save (GCC's time grows faster than the batch), and
# eight stay.
set(TONEHAVEN_UNITY_BATCH 8 CACHE STRING "sources per unity batch of the libraries and tests (0: none)")
set(TONEHAVEN_TEST_UNITY_BATCH 16 CACHE STRING "sources per unity batch of the test executables with a JUCE precompiled header")
include(${CMAKE_CURRENT_LIST_DIR}/NoUnity.cmake)
# th_unity(target [TEST]): TEST for a test executable with a precompiled JUCE header, shared or
# its own (th_sanitized_pch).
function(th_unity target)
  if(NOT TONEHAVEN_UNITY_BATCH GREATER 1)
    return()
  endif()
  set(batch ${TONEHAVEN_UNITY_BATCH})
  if("TEST" IN_LIST ARGN AND TONEHAVEN_TEST_UNITY_BATCH GREATER batch)
    set(batch ${TONEHAVEN_TEST_UNITY_BATCH})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  # GCC warns when a class defined outside the main file has a member or base from an anonymous
  # namespace, as a header's class would then differ between translation units. In a batch the
  # "outside" file is a source compiled once, so the warning says nothing there.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  # The sources listed in cmake/NoUnity.cmake are left out by th_finish_unity, once every
  # source of the target is known.
  set_property(GLOBAL APPEND PROPERTY TH_UNITY_TARGETS ${target})
endfunction()

# The libraries' two shared forms: th_lib_pch_juce and th_lib_pch_juce_gui. Each is built only
# when a target reuses it.
find_package(Poco REQUIRED COMPONENTS Foundation)
foreach(gui "" _gui)
  set(pch th_lib_pch_juce${gui})
  add_library(${pch} STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/PchAnchor.cpp)
  target_link_libraries(${pch} PRIVATE juce_modules Poco::Foundation)
  target_compile_options(${pch} PRIVATE ${TH_LIB_WARNINGS})
  set(headers ${TH_JUCE_PCH_HEADERS})
  if(gui)
    set(headers ${TH_JUCE_GUI_PCH_HEADERS})
  endif()
  target_precompile_headers(${pch} PRIVATE ${headers} ${TH_POCO_PCH_HEADERS})
endforeach()

# th_share_pch(target holder): target reuses the shared precompiled header of holder, with the
# definitions it was built with (TH_POCO_DEFINITIONS).
function(th_share_pch target holder)
  target_compile_definitions(${target} PRIVATE ${TH_POCO_DEFINITIONS})
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

# th_use_juce_pch(target [GUI] [TEST]): target reuses the shared precompiled JUCE header (with the
# drawing and window modules for GUI; the tests' form, with GoogleTest, for TEST). Only for
# libraries (with the libraries' form) and test executables (with the tests' form): a program's
# -fPIE differs from the libraries' -fPIC, and GCC then refuses the precompiled header.
function(th_use_juce_pch target)
  cmake_parse_arguments(ARG "GUI;TEST" "" "" ${ARGN})
  if(ARG_TEST)
    set(pch th_test_pch_juce)
    # The tests' precompiled headers are built with the tests' optimisation; a source compiled
    # with other -O flags must not load them (GCC may accept them, and then fail).
    target_compile_options(${target} PRIVATE ${TH_TEST_OPT_FLAGS})
  else()
    set(pch th_lib_pch_juce)
  endif()
  if(ARG_GUI)
    string(APPEND pch _gui)
  endif()
  th_share_pch(${target} ${pch})
endfunction()

# th_add_library(name [DEPS ...] [JUCE_PCH | JUCE_GUI_PCH]): one static library per source
# folder group, holding every .cpp file of the folder (and of the folders named with
# EXTRA_DIRS). JUCE_PCH for libraries most of whose sources include JUCE (see
# TH_JUCE_PCH_HEADERS), JUCE_GUI_PCH for those whose sources reach its windows' headers.
function(th_add_library name)
  cmake_parse_arguments(ARG "JUCE_PCH;JUCE_GUI_PCH" "" "DEPS;EXTRA_DIRS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir ${ARG_EXTRA_DIRS})
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${more})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/library ${PROJECT_SOURCE_DIR}/common)
  target_compile_options(${name} PRIVATE ${TH_LIB_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  th_unity(${name})
  if(ARG_JUCE_GUI_PCH)
    th_use_juce_pch(${name} GUI)
  elseif(ARG_JUCE_PCH)
    th_use_juce_pch(${name})
  endif()
endfunction()

# The headers nearly every test parses, precompiled once by th_test_pch (tests/CMakeLists.txt)
# and reused by every th_add_test executable: GoogleTest, GoogleMock, the test support and the
# standard library. Nothing in it depends on a test's own definitions.
set(TH_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <algorithm> <array> <atomic> <chrono>
  <cmath> <cstdint> <cstdlib> <cstring> <filesystem> <fstream> <functional> <map> <memory> <mutex>
  <optional> <set> <sstream> <string> <thread> <utility> <vector> "${PROJECT_SOURCE_DIR}/tests/support/TestSupport.h")

# The test executables' debug information without variable-tracking assignments (with GCC,
# about a fifth of their compile time): lines, types and locals stay, only the locations of
# variables in optimised code get coarser. Debug options never change the code generated.
set(TH_TEST_DEBUG_FLAGS $<$<CXX_COMPILER_ID:GNU>:-fno-var-tracking-assignments>)
# The test executables' own code is optimised less than the suite's (-Og after the build type's
# -O2): GoogleTest's expanded assertions and the templates a test instantiates make large
# functions that the optimiser spends most of a test source's compile time on, for code that
# runs once. -Og keeps the simple optimisations that let code run at a fair speed and drops the
# costly ones: a batch of test sources compiles in a fifth to a quarter less time than at -O1,
# and in less than at -O0, which hands far more code to the back end. The libraries under test
# keep their flags.
set(TH_TEST_OPT_FLAGS $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
# Everything compiled under a sanitizer (the library sources the sanitized tests compile again,
# and those tests) at -Og: the sanitizers' checks make every optimisation level costlier to
# compile (a batch of the parameter sources under AddressSanitizer and UBSan: 124 s at -O2,
# 80 s at -O1), and -Og drops from -O1 the passes that cost the most on that checked code (a
# quarter less again) while the code still runs at a fair speed. The sanitizers check at any
# level; a lower one hides fewer faults, as less code is folded away. Only test executables run
# this code.
set(TH_SANITIZED_OPT_FLAGS $<$<CONFIG:RelWithDebInfo,Release>:-Og>)

# th_finish_unity(): called once every target exists. Leaves out of the unity batches the sources
# of cmake/NoUnity.cmake, and batches apart the library sources that a sanitized test shadows.
# The sanitized tests compile some sources of the libraries again and link those objects before
# the normal libraries, whose objects for the same sources the linker then never pulls in. That
# holds for a batch only while every sanitized test compiles either all of its sources or none:
# a batch holding one shadowed and one plain source would be pulled in for the plain one and
# define the sanitized symbols a second time. So a library with shadowed sources is batched by
# hand (UNITY_GROUP): its sources are sorted by the set of sanitized tests that compile them, and
# each set is cut into batches of its own. The same walk over the sanitized targets gives them
# TH_SANITIZED_OPT_FLAGS.
function(th_finish_unity)
  get_property(unity_targets GLOBAL PROPERTY TH_UNITY_TARGETS)
  set(libraries "")
  foreach(target ${unity_targets})
    get_target_property(type ${target} TYPE)
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(library OFF)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT "${options}" MATCHES "-fsanitize")
      set(library ON)
      list(APPEND libraries ${target})
      set(batched_${target} "")
    endif()
    foreach(source ${sources})
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${source_dir})
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
      if(relative IN_LIST TH_NO_UNITY_SOURCES)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      elseif(library AND source MATCHES "\\.(cpp|cc|cxx)$")
        string(MD5 key "${source}")
        set(owner_${key} ${target})
        set(shadows_${key} "")
        list(APPEND batched_${target} ${source})
      endif()
    endforeach()
  endforeach()
  # Which sanitized targets compile each library source again.
  set(directories ${PROJECT_SOURCE_DIR})
  while(directories)
    list(POP_FRONT directories directory)
    get_property(more DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${more})
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(options ${target} COMPILE_OPTIONS)
      if(type STREQUAL "INTERFACE_LIBRARY" OR NOT "${options}" MATCHES "-fsanitize")
        continue()
      endif()
      target_compile_options(${target} PRIVATE ${TH_SANITIZED_OPT_FLAGS})
      # Sanitized targets without a precompiled header of their own parse their headers once per
      # batch instead of once per source.
      get_target_property(unity ${target} UNITY_BUILD)
      set(new_unity OFF)
      if(NOT unity AND TONEHAVEN_UNITY_BATCH GREATER 1)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TONEHAVEN_UNITY_BATCH})
        target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
        set(new_unity ON)
      endif()
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(source ${sources})
        get_filename_component(source ${source} ABSOLUTE BASE_DIR ${source_dir})
        if(new_unity)
          file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
          if(relative IN_LIST TH_NO_UNITY_SOURCES)
            set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
          endif()
        endif()
        string(MD5 key "${source}")
        if(owner_${key})
          list(APPEND shadows_${key} ${target})
          set(shadowed_${owner_${key}} ON)
        endif()
      endforeach()
    endforeach()
  endwhile()
  foreach(target ${libraries})
    if(NOT shadowed_${target})
      continue()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
    foreach(source ${batched_${target}})
      string(MD5 key "${source}")
      list(SORT shadows_${key})
      list(REMOVE_DUPLICATES shadows_${key})
      string(MD5 set_key "${shadows_${key}}")
      string(SUBSTRING ${set_key} 0 8 set_key)
      if(NOT DEFINED count_${target}_${set_key})
        set(count_${target}_${set_key} 0)
      endif()
      math(EXPR batch "${count_${target}_${set_key}} / ${TONEHAVEN_UNITY_BATCH}")
      math(EXPR count_${target}_${set_key} "${count_${target}_${set_key}} + 1")
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${set_key}_${batch})
    endforeach()
  endforeach()
endfunction()

# th_add_test(name DEPS ... [NO_PCH] [JUCE_PCH | JUCE_GUI_PCH] [CASES] [COST n]): one GoogleTest
# executable of every *Test.cpp of the folder, registered with ctest. NO_PCH for executables
# compiled with flags of their own (sanitizers); JUCE_PCH for suites most of whose sources include
# JUCE, JUCE_GUI_PCH for those that reach its windows' headers. CASES compiles the sources into
# the object library <name>_cases, for another executable that runs the same cases against
# other builds of the code under test. COST for suites holding minute-long tests: ctest -j
# starts higher costs first, so that those do not run alone at the end.
function(th_add_test name)
  cmake_parse_arguments(ARG "NO_PCH;JUCE_PCH;JUCE_GUI_PCH;CASES" "COST;OWN_DISPLAY" "DEPS;LABELS" ${ARGN})
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(compiled ${name})
  if(ARG_CASES)
    # The cases compiled once into an object library of their own, which the executable and
    # other executables of the same cases link.
    set(compiled ${name}_cases)
    add_library(${compiled} OBJECT ${sources})
    target_link_libraries(${compiled} PRIVATE ${ARG_DEPS} th_testsupport GTest::gtest GTest::gmock)
    # Compiled as an executable's sources are (-fPIE, not a library's -fPIC): GCC takes the
    # tests' precompiled header only with the same setting.
    set_target_properties(${compiled} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${compiled} PRIVATE -fPIE)
    add_executable(${name} $<TARGET_OBJECTS:${compiled}>)
  else()
    add_executable(${name} ${sources})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} th_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${compiled} PRIVATE -Wall -Wno-unused-parameter ${TH_TEST_DEBUG_FLAGS} ${TH_TEST_OPT_FLAGS})
  if(ARG_JUCE_GUI_PCH OR ARG_JUCE_PCH)
    th_unity(${compiled} TEST)
  else()
    th_unity(${compiled})
  endif()
  if(ARG_JUCE_GUI_PCH)
    th_use_juce_pch(${compiled} TEST GUI)
  elseif(ARG_JUCE_PCH)
    th_use_juce_pch(${compiled} TEST)
  elseif(NOT ARG_NO_PCH)
    th_share_pch(${compiled} th_test_pch)
  endif()
  th_discover_tests(${name} ENV ${TH_TEST_ENVIRONMENT} LABELS ${ARG_LABELS} COST ${ARG_COST}
    OWN_DISPLAY ${ARG_OWN_DISPLAY})
endfunction()

# What every test process finds in its environment: the source tree (fixtures), the Python the
# peer scripts run with, and the simulated audio hardware with no devices of its own (a test
# adds the devices it needs; the machine's sound cards never take part), and the power services
# simulated (no inhibitor of the desktop taken, no sleep signal listened for), and the simulated
# optical drives (the machine's drives never take part). The ffmpeg and ffprobe runs of the
# tests' helpers are kept for the suite in the build's peer-cache folder (tests/support/
# PeerRunCache.cpp): a fixture class's files are made once, not again for each of its cases.
set(TH_TEST_ENVIRONMENT "TONEHAVEN_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TONEHAVEN_PYTHON=/usr/bin/python3
  TONEHAVEN_HAL=sim TONEHAVEN_HAL_DEVICES= TONEHAVEN_POWER=sim TONEHAVEN_DISC=sim
  "TONEHAVEN_PEER_CACHE=${PROJECT_BINARY_DIR}/peer-cache")

# th_discover_tests(target [ENV var=value ...] [LABELS label] [COST n] [TEST_SUFFIX s]
# [PROPERTIES ...]): registers the GoogleTest cases of target with ctest. The variables of ENV
# reach each case (and the listing of the cases) through env(1) as the test's launcher: test
# properties pass through gtest_discover_tests as one flat list, so a list-valued ENVIRONMENT
# would lose all but its first variable and turn the rest into property names. For the same
# reason a case carries one label. PROPERTIES are further single-valued test properties.
# OWN_DISPLAY regex: the cases whose names match it run on a virtual X server of their own
# (scripts/own-display), for those that a window of another test taking the keyboard focus on
# the shared server would disturb.
function(th_discover_tests target)
  cmake_parse_arguments(ARG "" "COST;TEST_SUFFIX;OWN_DISPLAY" "ENV;LABELS;PROPERTIES" ${ARGN})
  if(ARG_OWN_DISPLAY)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR /usr/bin/env ${ARG_ENV}
      "TONEHAVEN_OWN_DISPLAY=${ARG_OWN_DISPLAY}" ${PROJECT_SOURCE_DIR}/scripts/own-display)
  elseif(ARG_ENV)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR /usr/bin/env ${ARG_ENV})
  endif()
  set(properties ${ARG_PROPERTIES})
  if(ARG_LABELS)
    list(LENGTH ARG_LABELS count)
    if(count GREATER 1)
      message(FATAL_ERROR "th_discover_tests(${target}): one label per case, not ${ARG_LABELS}")
    endif()
    list(APPEND properties LABELS ${ARG_LABELS})
  endif()
  if(ARG_COST)
    list(APPEND properties COST ${ARG_COST})
  endif()
  set(suffix "")
  if(ARG_TEST_SUFFIX)
    set(suffix TEST_SUFFIX ${ARG_TEST_SUFFIX})
  endif()
  if(properties)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${suffix} PROPERTIES ${properties})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${suffix})
  endif()
endfunction()

# th_add_tsan_objects(name LIKE lib SOURCES ... [FLAGS ...]): the given sources (paths from the
# project root; globs allowed) compiled once with ThreadSanitizer (or with the sanitizer FLAGS
# given), against the same headers and definitions as the normal library lib that holds them.
# Every sanitized test executable that links name gets these objects linked in directly, so
# they take the place of lib's. Without LIKE, the headers come from the include directories
# and libraries the caller adds to name.
set(TH_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
set(TH_ASAN_FLAGS -fsanitize=address -fno-omit-frame-pointer)
# AddressSanitizer and UBSan, stopping at the first error: the sanitized test executables' usual
# set. The executables that share a precompiled header (th_sanitized_pch) must use the same.
set(TH_ASAN_UBSAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
function(th_add_tsan_objects name)
  cmake_parse_arguments(ARG "" "LIKE" "SOURCES;FLAGS" ${ARGN})
  if(NOT ARG_FLAGS)
    set(ARG_FLAGS ${TH_TSAN_FLAGS})
  endif()
  list(TRANSFORM ARG_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_SOURCES})
  add_library(${name} OBJECT ${sources})
  target_compile_options(${name} PRIVATE ${ARG_FLAGS} -Wall -Wno-unused-parameter)
  th_unity(${name})
  if(ARG_LIKE)
    target_link_libraries(${name} PRIVATE ${ARG_LIKE})
  endif()
endfunction()

# th_sanitized_pch(target [GUI] [POCO] [REUSE holder]): for a test executable that compiles
# sources of the libraries again with a sanitizer, and so cannot reuse the shared precompiled
# headers (whose flags differ): the test headers and the JUCE headers (with the windows' for GUI,
# with the POCO Data headers and Poco's definitions for POCO) precompiled once with the
# executable's own flags. Parsing them took about a third of each sanitized source's time.
# With REUSE, the target loads the header of holder instead (th_sanitized_pch_asan or _tsan,
# tests/CMakeLists.txt: built with the same sanitizer and flags, with GUI and POCO), and compiles
# with Poco's definitions as holder does: one header per sanitizer instead of one per executable.
# The sources are joined in unity batches, like those of every test executable.
function(th_sanitized_pch target)
  cmake_parse_arguments(ARG "GUI;POCO" "REUSE" "" ${ARGN})
  th_unity(${target} TEST)
  if(ARG_REUSE)
    th_share_pch(${target} ${ARG_REUSE})
    return()
  endif()
  set(headers ${TH_TEST_PCH_HEADERS} ${TH_JUCE_PCH_HEADERS})
  if(ARG_GUI)
    set(headers ${TH_TEST_PCH_HEADERS} ${TH_JUCE_GUI_PCH_HEADERS})
  endif()
  if(ARG_POCO)
    list(APPEND headers ${TH_POCO_PCH_HEADERS})
    target_compile_definitions(${target} PRIVATE ${TH_POCO_DEFINITIONS})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
