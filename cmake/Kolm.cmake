# Tests run with scratch folders of their own under the build tree in place of the user's: HOME, the
# XDG folders (configuration, data, cache, state, runtime) and TMPDIR all point into
# build/test-scratch/, so that neither a test nor a program it starts writes into the real home. The
# fixture around every test run (cmake/test-scratch.sh) makes the folders afresh first, and at the
# end fails when a real place the program or its tests write to changed (strict: the whole home and
# /var/tmp, as the CI runs it).
#
# The variables reach the test executables through the launcher ctest and the test discovery put in
# front of them (`env NAME=value ... <test>`): a test's ENVIRONMENT property cannot carry more than
# one variable through gtest_discover_tests.
#
# Without BUILD_TESTING, no test, test executable or scratch folder is made.
#
# Label once: a test whose result the build type of its tree cannot change (a script's check of its own
# places, a tree it configures itself with a type of its own). CI runs it in its first build only
# (.ci/run); label e2e (app/CMakeLists.txt) says why the end-to-end roads are run there only too.
set(KOLM_TEST_SCRATCH ${CMAKE_BINARY_DIR}/test-scratch)
# TMPDIR alone lies outside the build tree, in a folder of this build's own under /tmp that the run
# makes and removes: tests that act as another user (uid 4242) make their folders there, and that user
# must be able to reach them, which a build tree below a private (0700) folder would not allow.
string(MD5 _kolm_build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_kolm_build_hash}" 0 12 _kolm_build_hash)
set(KOLM_TEST_TMP /tmp/kolm-tests-${_kolm_build_hash})
set(KOLM_TEST_ENVIRONMENT
    HOME=${KOLM_TEST_SCRATCH}/home
    XDG_CONFIG_HOME=${KOLM_TEST_SCRATCH}/home/.config
    XDG_DATA_HOME=${KOLM_TEST_SCRATCH}/home/.local/share
    XDG_STATE_HOME=${KOLM_TEST_SCRATCH}/home/.local/state
    XDG_CACHE_HOME=${KOLM_TEST_SCRATCH}/home/.cache
    XDG_RUNTIME_DIR=${KOLM_TEST_SCRATCH}/runtime
    # The scratch session has no D-Bus session bus: without an address, a program on a test's display
    # would have the D-Bus library start one (dbus-launch --autolaunch) that writes into the scratch
    # home and outlives the test. A test that needs a bus runs one and sets its address.
    DBUS_SESSION_BUS_ADDRESS=disabled:
    # Tells a test executable that it already runs in the scratch folders (KolmTestScratch.cpp).
    KOLM_TEST_SCRATCH=${KOLM_TEST_SCRATCH}
    TMPDIR=${KOLM_TEST_TMP})
# A sanitizer's report ends the process that made it with a code of its own, 66, which neither the
# programs nor the tests answer otherwise: a test that expects a program to fail (1 for a missing
# display) fails on a report in it too, where the sanitizers' own code (1 for the address and
# undefined-behaviour ones) would pass for the failure expected. The thread sanitizer's options below.
if(KOLM_SANITIZE STREQUAL "address")
  list(APPEND KOLM_TEST_ENVIRONMENT ASAN_OPTIONS=exitcode=66 UBSAN_OPTIONS=exitcode=66)
endif()
set(KOLM_TEST_FIXTURE kolm_test_scratch)
# The fixture, the scratch folders and the checks of the scratch machinery, in a build with tests.
if(BUILD_TESTING)
  add_test(NAME kolm_test_scratch_setup
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/test-scratch.sh setup ${KOLM_TEST_SCRATCH} ${CMAKE_BINARY_DIR})
  add_test(NAME kolm_test_scratch_check
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/test-scratch.sh check ${KOLM_TEST_SCRATCH} ${CMAKE_BINARY_DIR})
  set_tests_properties(kolm_test_scratch_setup PROPERTIES FIXTURES_SETUP ${KOLM_TEST_FIXTURE}
                       ENVIRONMENT "KOLM_TEST_TMP=${KOLM_TEST_TMP}")
  set_tests_properties(kolm_test_scratch_check PROPERTIES FIXTURES_CLEANUP ${KOLM_TEST_FIXTURE}
                       ENVIRONMENT "KOLM_TEST_TMP=${KOLM_TEST_TMP}")
  # The check itself, on places of its own.
  add_test(NAME kolm_test_scratch_selftest
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/test-scratch-test.sh ${CMAKE_BINARY_DIR}/test-scratch-selftest)
  # Some 25 setups and checks, each a few hundred short processes: about two minutes of a quiet
  # machine's time, and 15 minutes at a load of 70 on 8 cores, where it waits for the processor far
  # more than it works. It says so, rather than taking ctest's default of 300 s.
  # It builds nothing and runs nothing built: label once (below).
  set_tests_properties(kolm_test_scratch_selftest PROPERTIES TIMEOUT 2400 LABELS once)
  # A test executable started by hand, as a developer would start one: with the real places of a user and
  # no word from ctest, it must still run in the scratch folders.
  add_executable(kolm_test_scratch_hand_start ${CMAKE_SOURCE_DIR}/cmake/KolmTestScratch_test.cpp
                                              ${CMAKE_SOURCE_DIR}/cmake/KolmTestScratch.cpp)
  target_link_libraries(kolm_test_scratch_hand_start PRIVATE GTest::gtest GTest::gtest_main)
  target_compile_definitions(kolm_test_scratch_hand_start PRIVATE KOLM_TEST_SCRATCH_DIR="${KOLM_TEST_SCRATCH}"
                                                                    KOLM_TEST_TMP_DIR="${KOLM_TEST_TMP}")
  add_test(NAME kolm_test_scratch_hand_start
           COMMAND env -u KOLM_TEST_SCRATCH HOME=/nonexistent/home XDG_CONFIG_HOME=/nonexistent/home/.config
                   XDG_DATA_HOME=/nonexistent/home/.local/share XDG_STATE_HOME=/nonexistent/home/.local/state
                   XDG_CACHE_HOME=/nonexistent/home/.cache XDG_RUNTIME_DIR=/nonexistent/runtime TMPDIR=/nonexistent/tmp
                   DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus $<TARGET_FILE:kolm_test_scratch_hand_start>)
  set_tests_properties(kolm_test_scratch_hand_start PROPERTIES FIXTURES_REQUIRED ${KOLM_TEST_FIXTURE})
  # The folders exist from the configuration on, for a test executable started by hand with them.
  file(MAKE_DIRECTORY ${KOLM_TEST_SCRATCH}/home/.config ${KOLM_TEST_SCRATCH}/home/.local/share
       ${KOLM_TEST_SCRATCH}/home/.local/state ${KOLM_TEST_SCRATCH}/home/.cache ${KOLM_TEST_SCRATCH}/runtime)
  file(CHMOD ${KOLM_TEST_SCRATCH}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  # And the run's name, which the control groups a test executable run as root makes carry
  # ("kolm-test-<run>-<pid>", platform/posix/CXTestLoginSession.h): each run's setup makes a new one, and
  # its check judges only the groups of its own run; one made now serves an executable started by hand
  # before the first run.
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/cmake/test-scratch.sh name ${KOLM_TEST_SCRATCH} RESULT_VARIABLE _kolm_named)
  if(NOT _kolm_named EQUAL 0)
    message(WARNING "the test run's name could not be made in ${KOLM_TEST_SCRATCH}")
  endif()
endif()

# kolm_test_executable(<target>): runs the test executable's tests (and their discovery) inside the
# scratch folders above; started by hand, it moves into the same folders itself (KolmTestScratch.cpp).
# The executables are listed (KOLM_TEST_EXECUTABLES) for the check that the README names each.
# In an optimised build the test executable's own code is compiled at -Og (the last -O given counts):
# what the tests check is the libraries and programs, which keep the build type's optimisation, and the
# tests' own code at -O2 took two and a half times as long to compile (most of a first build) for
# nothing a test could see. -Og still optimises, so the C library's fortify works there too.
function(kolm_test_executable target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "env;${KOLM_TEST_ENVIRONMENT}")
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/KolmTestScratch.cpp)
  target_compile_definitions(${target} PRIVATE KOLM_TEST_SCRATCH_DIR="${KOLM_TEST_SCRATCH}" KOLM_TEST_TMP_DIR="${KOLM_TEST_TMP}")
  set_property(GLOBAL APPEND PROPERTY KOLM_TEST_EXECUTABLES ${target})
endfunction()

# kolm_library(<name> [DEPS <targets...>] [PRIVATE_DEPS <targets...>] [TEST_DEPS <targets...>])
#
# One library per folder. Sources are the folder's .cpp files (tests excluded), so adding a file needs
# no edit here. Tests are the folder's *_test.cpp files, built into one GoogleTest executable
# <name>_tests and registered with CTest.
# In a thread-sanitizer build the tests name the reports that come from inside Qt (see the file). The
# kill tables fork while the test's other threads sleep in a wait, and the child starts threads of its
# own: the sanitizer would end such a child at once (die_after_fork) instead of letting it be killed.
# A report ends the process with the sanitizers' code of the test runs, 66 (see above).
if(KOLM_SANITIZE STREQUAL "thread")
  set(KOLM_TSAN_TEST_ENVIRONMENT
      ENVIRONMENT_MODIFICATION
      "TSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan-suppressions.txt:die_after_fork=0:exitcode=66")
else()
  set(KOLM_TSAN_TEST_ENVIRONMENT "")
endif()
# Each test is given 300 s. A sanitizer makes the code several times slower, and a kill table runs its
# work a few hundred times over (the installation through the pages took 335 s under the thread
# sanitizer), so such a build gives each test three times as long.
set(KOLM_UNIT_TEST_TIMEOUT 300)
if(KOLM_SANITIZE)
  set(KOLM_UNIT_TEST_TIMEOUT 900)
endif()

# kolm_tests_timeout(<test executable> <seconds> <Suite.Name>...): GoogleTest tests of that executable
# that need more than the KOLM_UNIT_TEST_TIMEOUT every test is given say so here, with what they were
# measured to take (three times as much in a sanitizer build, as above), and start before the others (their
# COST), so that a run of the whole suite does not end with them alone. The tests are discovered when
# the executable is built, so the TIMEOUT is set by a file ctest reads after the discovered tests; a
# name that no TEST or TEST_F of the executable's folder defines stops the configuration, so that a
# renamed test cannot lose its time unseen.
function(kolm_tests_timeout target seconds)
  if(NOT TARGET ${target})
    return()
  endif()
  if(KOLM_SANITIZE)
    math(EXPR seconds "${seconds} * 3")
  endif()
  file(GLOB _sources ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(_text "")
  foreach(_sources_file ${_sources})
    file(READ ${_sources_file} _source)
    string(APPEND _text "${_source}")
  endforeach()
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_timeouts.cmake)
  set(_properties "")
  foreach(_test ${ARGN})
    string(REPLACE "." ";" _parts "${_test}")
    list(GET _parts 0 _suite)
    list(GET _parts 1 _name)
    if(NOT _text MATCHES "TEST(_F)?\\(${_suite}, ${_name}\\)")
      message(FATAL_ERROR "kolm_tests_timeout: no test ${_test} in ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
    endif()
    string(APPEND _properties "set_tests_properties([==[${_test}]==] PROPERTIES TIMEOUT ${seconds} COST ${seconds})\n")
  endforeach()
  file(WRITE ${_file} "${_properties}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()

function(kolm_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB _fuzz CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  set(_sources ${_all})
  if(_tests)
    list(REMOVE_ITEM _sources ${_tests})
  endif()
  if(_fuzz)
    list(REMOVE_ITEM _sources ${_fuzz})
  endif()
  if(_sources)
    add_library(${name} STATIC ${_sources})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
    if(ARG_PRIVATE_DEPS)
      # Linked privately: callers of this library cannot reach these headers or link them.
      target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
    endif()
  else()
    # A folder that holds only headers so far.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
  if(_tests AND BUILD_TESTING)
    add_executable(${name}_tests ${_tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    kolm_test_executable(${name}_tests)
    gtest_discover_tests(${name}_tests
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" FIXTURES_REQUIRED ${KOLM_TEST_FIXTURE} ${KOLM_TSAN_TEST_ENVIRONMENT}
                 TIMEOUT ${KOLM_UNIT_TEST_TIMEOUT}
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
