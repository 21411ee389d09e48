# Checks the installed application folder: run as
#   cmake -DBUILD_DIR=<build tree> -DPREFIX=<scratch prefix> -P InstallLayoutTest.cmake
#
# A build that is not Release is refused with the commands that make one; installed as Release (the
# configuration named on the command line, since the tree at hand may be another), the folder holds
# the program without symbols or debugging information, which answers --version, and its data folder.
foreach(variable BUILD_DIR PREFIX)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --config Debug --prefix ${PREFIX}
                RESULT_VARIABLE refused OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(refused EQUAL 0 OR NOT err MATCHES "Only a Release build is installed.*-DCMAKE_BUILD_TYPE=Release")
  message(FATAL_ERROR "a Debug build was installed, or refused without saying how to build a Release one:\n${err}")
endif()
if(EXISTS ${PREFIX}/orvane-patcher/orvane-patcher)
  message(FATAL_ERROR "the refused install left the program in ${PREFIX}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --config Release --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}\n${err}")
endif()
set(program ${PREFIX}/orvane-patcher/orvane-patcher)
foreach(file ${program} ${PREFIX}/orvane-patcher/data/patch-config.txt)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND readelf -S -W ${program} RESULT_VARIABLE result OUTPUT_VARIABLE sections)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "readelf cannot read ${program}")
endif()
if(sections MATCHES "\\.symtab|\\.debug_")
  message(FATAL_ERROR "the installed program is not stripped:\n${sections}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
                        ${program} --version
                RESULT_VARIABLE result OUTPUT_VARIABLE version)
if(NOT result EQUAL 0 OR NOT version MATCHES "^orvane-patcher [0-9]")
  message(FATAL_ERROR "the installed program does not run: ${result} ${version}")
endif()
# The privileged worker beside it links nothing of the user interface, and the polkit action names it,
# asks every time and hands it no display.
set(worker ${PREFIX}/orvane-patcher/orvane-patcher-worker)
if(NOT EXISTS ${worker})
  message(FATAL_ERROR "not installed: ${worker}")
endif()
execute_process(COMMAND readelf -d -W ${worker} RESULT_VARIABLE result OUTPUT_VARIABLE dynamic)
if(NOT result EQUAL 0 OR dynamic MATCHES "libQt")
  message(FATAL_ERROR "the installed worker needs a Qt library:\n${dynamic}")
endif()
# Both programs carry the hardening of a Debian package, read from the installed files themselves: a
# position-independent executable (type DYN), a read-only relocation table (GNU_RELRO) bound at the
# start (BIND_NOW), and the stack protector's and fortify's checks among the functions they import.
# (Control-flow protection is compiled in where the compiler has it, but its note in the file needs
# every object to carry it, the C library's start files too, which Debian's do not: it is not read.)
foreach(file ${program} ${worker})
  execute_process(COMMAND readelf -h -l -d -n --dyn-syms -W ${file} RESULT_VARIABLE result OUTPUT_VARIABLE elf)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf cannot read ${file}")
  endif()
  set(missing "")
  if(NOT elf MATCHES "Type:[ ]+DYN")
    list(APPEND missing "PIE")
  endif()
  if(NOT elf MATCHES "GNU_RELRO")
    list(APPEND missing "RELRO")
  endif()
  if(NOT elf MATCHES "BIND_NOW" AND NOT elf MATCHES "FLAGS_1[^\n]*NOW")
    list(APPEND missing "BIND_NOW")
  endif()
  if(NOT elf MATCHES "__stack_chk_fail")
    list(APPEND missing "stack protector")
  endif()
  if(NOT elf MATCHES "__[a-z_]+_chk@")
    list(APPEND missing "fortify")
  endif()
  if(missing)
    message(FATAL_ERROR "${file} is built without: ${missing}")
  endif()
endforeach()
file(READ ${PREFIX}/share/polkit-1/actions/org.orvane.patcher.policy policy)
if(NOT policy MATCHES "exec.path\">${worker}<" OR policy MATCHES "allow_gui" OR policy MATCHES "auth_admin_keep")
  message(FATAL_ERROR "the polkit action does not name the worker, or keeps an authorisation or the display:\n${policy}")
endif()
file(REMOVE_RECURSE ${PREFIX})
