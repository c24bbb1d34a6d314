# Shared build helpers: one way to make a library, a part of QxApi, a test
# and an export check.

set(QX_WARNINGS -Wall -Wextra -Wshadow -Werror=return-type -Werror=format-security)
set(QX_EXPORT_CHECK ${CMAKE_SOURCE_DIR}/tools/check_exports.sh)

# The dynamic table of a library holds exactly the names of its export
# lists: hidden visibility does not reach the C++ runtime's template
# instantiations, type information and inline statics (libstdc++ declares
# them with default visibility), so a version script made from the lists
# makes every other name local.
# The names of an export list: one a line, "#" starts a comment.  The list
# becomes a configure dependency.
function(qx_export_names list out)
  set(names)
  file(STRINGS ${list} lines)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      list(APPEND names "${line}")
    endif()
  endforeach()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(qx_version_script target)
  set(names)
  foreach(list IN LISTS ARGN)
    qx_export_names(${list} some)
    list(APPEND names ${some})
  endforeach()
  set(global)
  if(names)
    list(REMOVE_DUPLICATES names)
    list(JOIN names ";\n    " body)
    set(global "  global:\n    ${body};\n")
  endif()
  set(script ${CMAKE_BINARY_DIR}/exports/${target}.map)
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n${global}  local: *;\n};\n" @ONLY)
  target_link_options(${target} PRIVATE -Wl,--version-script=${script})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

# A shared library of the kit: qx_library(NAME SOURCES ... [EXPORTS file])
function(qx_library name)
  cmake_parse_arguments(ARG "" "EXPORTS" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QX_WARNINGS})
  if(ARG_EXPORTS)
    qx_version_script(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_EXPORTS})
  endif()
  if(ARG_EXPORTS AND QX_TESTS)
    add_test(NAME exports_${name}
             COMMAND ${QX_EXPORT_CHECK} $<TARGET_FILE:${name}> ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_EXPORTS}
                     -- ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.dir)
  endif()
endfunction()

# One piece of libQxApi.so, built as an object library so that its tests can
# link the same objects: qx_qxapi_part(NAME SOURCES ... [EXPORTS file])
function(qx_qxapi_part name)
  cmake_parse_arguments(ARG "" "EXPORTS" "SOURCES" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QX_WARNINGS})
  target_compile_definitions(${name} PRIVATE QXAPI_BUILD)
  target_link_libraries(${name} PUBLIC QxPlatform QxPlatformImages)
  target_include_directories(${name} PUBLIC ${QXAPI_PUBLIC_INCLUDE_DIRS})
  set_property(GLOBAL APPEND PROPERTY QXAPI_PARTS ${name})
  if(ARG_EXPORTS)
    set_property(GLOBAL APPEND PROPERTY QXAPI_EXPORT_LISTS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_EXPORTS})
  endif()
endfunction()

# libQxApi.so from every part that exists.
function(qx_finish_qxapi)
  get_property(parts GLOBAL PROPERTY QXAPI_PARTS)
  if(NOT parts)
    return()
  endif()
  set(objs)
  foreach(p IN LISTS parts)
    list(APPEND objs $<TARGET_OBJECTS:${p}>)
  endforeach()
  add_library(QxApi SHARED ${objs})
  target_link_libraries(QxApi PUBLIC QxPlatform PRIVATE ${parts})
  get_property(deps GLOBAL PROPERTY QXAPI_LINK_LIBS)
  if(deps)
    target_link_libraries(QxApi PRIVATE ${deps})
  endif()
  get_property(lists GLOBAL PROPERTY QXAPI_EXPORT_LISTS)
  if(lists)
    qx_version_script(QxApi ${lists})
  endif()
  if(lists AND QX_TESTS)
    set(objdirs)
    foreach(p IN LISTS parts)
      get_target_property(bindir ${p} BINARY_DIR)
      list(APPEND objdirs ${bindir}/CMakeFiles/${p}.dir)
    endforeach()
    get_property(required GLOBAL PROPERTY QXAPI_REQUIRED_EXPORTS)
    set(required_args)
    if(required)
      set(required_args --required ${required})
    endif()
    add_test(NAME exports_QxApi
             COMMAND ${QX_EXPORT_CHECK} ${required_args} $<TARGET_FILE:QxApi> ${lists} -- ${objdirs})
    if(required)
      # The check itself: a call the library lacks fails it.
      add_test(NAME exports_QxApi_lacking_call
               COMMAND ${QX_EXPORT_CHECK} --required ${CMAKE_SOURCE_DIR}/api/tests/exports_lacking.txt
                       $<TARGET_FILE:QxApi> ${lists})
      set_tests_properties(exports_QxApi_lacking_call PROPERTIES
        PASS_REGULAR_EXPRESSION "lacks:\nQXNoSuchCall\n")
    endif()
  endif()
  get_property(after GLOBAL PROPERTY QXAPI_AFTER_HOOKS)
  foreach(dir IN LISTS after)
    include(${dir}/AfterQxApi.cmake)
  endforeach()
endfunction()

# A GoogleTest program: add_qx_test(NAME SOURCES ... LIBS ...)
# Test programs go to tests/ in the build folder, not beside the deliverables.
function(add_qx_test name)
  if(NOT QX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:QxTestPaths>)
  target_compile_options(${name} PRIVATE ${QX_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/testrun)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # A test's own code is not what ships: the optimised builds compile it
  # lightly, which saves most of their time; the kit's sources that a test
  # compiles in (../ or src/) keep the build's flags.
  # The sanitizer build keeps the address checks in a test's own code but
  # leaves out the undefined-behaviour ones there, which add two fifths to
  # its compile time; the kit's code keeps both.
  set(own_code_options)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    set(own_code_options -O1)
  elseif(QX_SANITIZE)
    set(own_code_options -fno-sanitize=undefined)
  endif()
  if(own_code_options)
    foreach(src IN LISTS ARG_SOURCES)
      if(NOT src MATCHES "(^|/)\\.\\./|/src/")
        set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS ${own_code_options})
      endif()
    endforeach()
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                        INSTALL_RPATH "\$ORIGIN/../bin" BUILD_RPATH "\$ORIGIN/../bin")
  if(QX_SANITIZE)
    # Every test of this program, split ones included, goes through the
    # leak checker's rerun guard.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "sh;${CMAKE_SOURCE_DIR}/tools/testrun/leakcheck.sh")
  endif()
  add_test(NAME ${name} COMMAND ${name})
  # Each test program gets its own lock folder, so programs that CTest runs
  # at the same time (or a kit in use on the machine) never hold each
  # other's named events.
  set(lockdir ${CMAKE_BINARY_DIR}/locks/${name})
  file(MAKE_DIRECTORY ${lockdir})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "QX_BIN_DIR=${QX_BIN_DIR};QX_SOURCE_DIR=${CMAKE_SOURCE_DIR};QX_LOCK_DIR=${lockdir}")
  if(name IN_LIST QX_LONG_TESTS)
    set_tests_properties(${name} PROPERTIES COST 1000 TIMEOUT 1800)
  endif()
  # Sharded once the folder has made all of its entries.
  get_property(deferred DIRECTORY PROPERTY QX_SHARDS_DEFERRED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY QX_SHARDS_DEFERRED ON)
    cmake_language(DEFER CALL qx_shard_tests)
  endif()
endfunction()

# CTest entries that run as several slices (GoogleTest's own sharding), so
# that on a two-core machine no single entry holds the whole run back:
# ENTRY:SLICES[:PROGRAM].  ENTRY is a program's entry or one its folder made
# (then PROGRAM names the program, unless ENTRY is PROGRAM_something).
set(QX_TEST_SHARDS
  qx6xx_run_long_tests:3:qx6xx_run_tests qx6xx_run_tests:2 qx6xx_fault_tests_QX640:2
  QxFontBuilderTests:2 qx120_run_tests:2 qx_netpod_tests:2 qx_imaging_tasks_tests:2)

function(qx_shard_tests)
  foreach(item IN LISTS QX_TEST_SHARDS)
    string(REPLACE ":" ";" item "${item}")
    list(GET item 0 entry)
    list(GET item 1 count)
    if(NOT TEST ${entry})
      continue()
    endif()
    list(LENGTH item fields)
    if(fields GREATER 2)
      list(GET item 2 program)
    else()
      set(program ${entry})
      while(NOT TARGET ${program} AND program MATCHES "_[^_]+$")
        string(REGEX REPLACE "_[^_]+$" "" program "${program}")
      endwhile()
    endif()
    get_test_property(${entry} ENVIRONMENT environment)
    list(FILTER environment EXCLUDE REGEX "^(QX_LOCK_DIR|GTEST_TOTAL_SHARDS|GTEST_SHARD_INDEX)=")
    set(properties)
    foreach(p COST TIMEOUT)
      get_test_property(${entry} ${p} value)
      if(value)
        list(APPEND properties ${p} ${value})
      endif()
    endforeach()
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      set(test ${entry})
      if(i GREATER 0)
        set(test ${entry}_shard${i})
        add_test(NAME ${test} COMMAND ${program})
      endif()
      # The slices run at the same time: each holds its own named events.
      set(lockdir ${CMAKE_BINARY_DIR}/locks/${entry}_shard${i})
      file(MAKE_DIRECTORY ${lockdir})
      set_tests_properties(${test} PROPERTIES ENVIRONMENT
        "${environment};QX_LOCK_DIR=${lockdir};GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=${i}" ${properties})
    endforeach()
  endforeach()
endfunction()

# Test programs run by hand find the kit from their own place.
if(QX_TESTS)
  add_library(QxTestPaths OBJECT ${CMAKE_SOURCE_DIR}/tools/testrun/QxTestPaths.cpp)
  target_compile_options(QxTestPaths PRIVATE ${QX_WARNINGS})
  target_compile_definitions(QxTestPaths PRIVATE QX_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

# Runs the named tests of a program as CTest entries of their own (each
# stays well inside CTest's time limit under the sanitizers); the program's
# own entry runs the rest.
function(qx_split_slow_tests name)
  if(NOT QX_TESTS)
    return()
  endif()
  get_test_property(${name} ENVIRONMENT environment)
  set(slow ${ARGN})
  list(JOIN slow ":*." slow_filter)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment};GTEST_FILTER=-*.${slow_filter}")
  foreach(test IN LISTS slow)
    add_test(NAME ${name}_${test} COMMAND ${name})
    set_tests_properties(${name}_${test} PROPERTIES ENVIRONMENT "${environment};GTEST_FILTER=*.${test}")
  endforeach()
endfunction()

# Programs that draw and read hundreds of cheques or run hundreds of
# documents: started first, and given room under the sanitizers on a
# loaded machine.
set(QX_LONG_TESTS qx_stripex_tests qx6xx_run_tests QxFontBuilderTests QxSeededCodelineTests
    qx_imaging_tasks_tests qx_api_threads_sim_tests qx_dvkdatamatrix_tests qx_dvkdatamatrix_kit_tests
    qx_qrcode_tests qx_qrcode_kit_tests qx120_run_tests qx900_front_tests qx170_driver_tests qx31_loop_tests
    qx_symbolfixtures_tests appqxapi_tests qx_dvkdatamatrix_lib_tests qx_netpod_tests)

find_package(Threads REQUIRED)

# A libFuzzer target (clang, -DQX_FUZZERS=ON): qx_fuzzer(NAME SOURCES ... LIBS ...)
function(qx_fuzzer name)
  if(NOT QX_FUZZERS OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# Libraries loaded and freed by name must be able to leave the process:
# GCC's unique symbols (C++ inline variables) would pin them for good.
set(QX_UNLOADABLE)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QX_UNLOADABLE -fno-gnu-unique)
endif()

# The test cheques with 2-D symbols that tools/symbolfixtures writes and the
# decoder tests and benchmarks read.
set(QX_SYMBOL_CORPUS ${CMAKE_BINARY_DIR}/fixtures/symbols)
