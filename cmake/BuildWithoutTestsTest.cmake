# Checks a build without tests: run as
#   cmake -DSOURCE_DIR=<source> -DSCRATCH=<scratch folder> -DGENERATOR=<generator> -DC_COMPILER=<cc>
#         -DCXX_COMPILER=<c++> [-DC_LAUNCHER=<ccache>] [-DCXX_LAUNCHER=<ccache>] -DBINDIR=bin
#         -DLIBEXECDIR=libexec/orvane-patcher -DDATADIR=share/orvane-patcher -DWORKER=orvane-patcher-worker
#         -P BuildWithoutTestsTest.cmake
#
# A tree is configured afresh with CTest's switch BUILD_TESTING=OFF, as a distribution's build (type
# None) on a machine where neither GoogleTest, Google Benchmark nor Qt's test library can be found; its
# default target is built, it holds no test, test executable or tour, and
# it installs as the test build does (cmake/InstallLayoutTest.cmake checks the installed tree). The
# objects stay in SCRATCH between runs, so that a later run builds only what changed.
foreach(variable SOURCE_DIR SCRATCH GENERATOR C_COMPILER CXX_COMPILER BINDIR LIBEXECDIR DATADIR WORKER)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
set(build ${SCRATCH}/build)
set(launchers "")
if(C_LAUNCHER)
  list(APPEND launchers -DCMAKE_C_COMPILER_LAUNCHER=${C_LAUNCHER})
endif()
if(CXX_LAUNCHER)
  list(APPEND launchers -DCMAKE_CXX_COMPILER_LAUNCHER=${CXX_LAUNCHER})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --fresh --no-warn-unused-cli -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
                        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${launchers}
                        -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF
                        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
                        -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring with BUILD_TESTING=OFF, without GoogleTest, Google Benchmark and Qt's "
                      "test library, failed:\n${out}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --parallel 4
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building with BUILD_TESTING=OFF failed:\n${out}\n${err}")
endif()

# Nothing of the tests was made: no test for ctest, no test executable, no tour, no benchmark.
file(GLOB_RECURSE made LIST_DIRECTORIES false RELATIVE ${build} ${build}/*_tests ${build}/*_bench
     ${build}/orvane-tour ${build}/orvane-pkexec-standin ${build}/kolm_test_scratch_hand_start ${build}/CTestTestfile.cmake)
if(made)
  string(REPLACE ";" "\n" made "${made}")
  message(FATAL_ERROR "a build with BUILD_TESTING=OFF made tests or their tools:\n${made}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${build} -DSCRATCH=${SCRATCH}/install -DBINDIR=${BINDIR}
                        -DLIBEXECDIR=${LIBEXECDIR} -DDATADIR=${DATADIR} -DMANDIR=${MANDIR} -DWORKER=${WORKER}
                        -P ${CMAKE_CURRENT_LIST_DIR}/InstallLayoutTest.cmake
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed tree of a build with BUILD_TESTING=OFF:\n${out}\n${err}")
endif()
file(REMOVE_RECURSE ${SCRATCH}/install)
