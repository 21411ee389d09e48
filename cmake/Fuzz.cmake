# kolm_fuzzer(<name> <source> [<library>...])
#
# A libFuzzer target, made only when the tree is configured with -DKOLM_FUZZ=ON. libFuzzer and the
# sanitizer runtimes come with clang (on Debian 12: the packages clang and libclang-rt-14-dev), so the
# whole tree is configured with clang, and with the address sanitizer so that the libraries under
# test are checked as well:
#
#   CC=clang CXX=clang++ cmake -S /work/main -B /work/build-fuzz -G Ninja \
#       -DKOLM_FUZZ=ON -DKOLM_SANITIZE=address -DKOLM_BUILD_BENCHMARKS=OFF
#   ninja -C /work/build-fuzz TextConfig_fuzz
#   mkdir -p corpus && /work/build-fuzz/datanodes/TextConfig_fuzz -max_total_time=240 corpus
#
# The fuzz executable is linked with -fsanitize=fuzzer,address. The libraries it names, and the
# libraries they link, get the fuzzer's coverage instrumentation (-fsanitize=fuzzer-no-link), which
# guides the search through their code. Fuzz targets are not tests: CTest does not run them.
include_guard(GLOBAL)

if(KOLM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KOLM_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  if(NOT KOLM_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "KOLM_FUZZ needs -DKOLM_SANITIZE=address (the libraries are checked with it too)")
  endif()
endif()

# Adds the coverage instrumentation to a library and, once each, to the libraries it links.
function(_kolm_fuzz_instrument target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(_aliased ${target} ALIASED_TARGET)
  if(_aliased)
    set(target ${_aliased})
  endif()
  get_target_property(_type ${target} TYPE)
  get_target_property(_imported ${target} IMPORTED)
  if(_imported OR NOT _type STREQUAL "STATIC_LIBRARY")
    # Imported and interface libraries are not ours to instrument; look through interface ones.
    if(_type STREQUAL "INTERFACE_LIBRARY" AND NOT _imported)
      get_target_property(_links ${target} INTERFACE_LINK_LIBRARIES)
      foreach(_link IN LISTS _links)
        _kolm_fuzz_instrument(${_link})
      endforeach()
    endif()
    return()
  endif()
  get_property(_done GLOBAL PROPERTY _KOLM_FUZZ_INSTRUMENTED_${target})
  if(_done)
    return()
  endif()
  set_property(GLOBAL PROPERTY _KOLM_FUZZ_INSTRUMENTED_${target} TRUE)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  get_target_property(_links ${target} LINK_LIBRARIES)
  if(_links)
    foreach(_link IN LISTS _links)
      _kolm_fuzz_instrument(${_link})
    endforeach()
  endif()
endfunction()

function(kolm_fuzzer name source)
  if(NOT KOLM_FUZZ)
    return()
  endif()
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(${name} PRIVATE ${ARGN})
  foreach(_library IN LISTS ARGN)
    _kolm_fuzz_instrument(${_library})
  endforeach()
endfunction()
