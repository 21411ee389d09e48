# Checks the installed tree: run as
#   cmake -DBUILD_DIR=<build tree> -DSCRATCH=<scratch folder> -DBINDIR=bin -DLIBEXECDIR=libexec/orvane-patcher
#         -DDATADIR=share/orvane-patcher [-DMANDIR=share/man] -DWORKER=orvane-patcher-worker [-DHARDENED=ON]
#         [-DFORTIFIED=ON]
#         -P InstallLayoutTest.cmake
#
# Twice, as those who install it do. A distribution's packager: the tree installed as a build of type
# None (Debian's tools make one) with --prefix /usr into a DESTDIR; the program, its window program, its
# worker, its data and its manual page in their GNU folders, the polkit action in polkit's own folder naming the worker, every installed
# file listed in install_manifest.txt and nothing listed that was not installed. Then a user's home
# prefix, stripped: the action names the worker there, and the installed tree still runs and finds its
# data after it is moved elsewhere as a whole. The three programs carry the hardening of a Debian
# package; the program a person types (run as root by sudo) and the worker need no library of the user
# interface or of a display.
foreach(variable BUILD_DIR SCRATCH BINDIR LIBEXECDIR DATADIR WORKER)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
if(NOT MANDIR)
  set(MANDIR share/man)
endif()
if(NOT DEFINED HARDENED)
  set(HARDENED ON)
endif()
if(NOT DEFINED FORTIFIED)
  set(FORTIFIED ${HARDENED})
endif()
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

# Every file and link below folder, as absolute paths, sorted.
function(installed_files folder out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${folder}/*)
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The installed program runs, says its version, and finds its data folder: its headless check reads
# the configuration there (a missing one is "damaged ... names no application-bundle-id").
function(check_program_runs program)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
                          ${program} --version
                  RESULT_VARIABLE result OUTPUT_VARIABLE version ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR NOT version MATCHES "^orvane-patcher [0-9]")
    message(FATAL_ERROR "the installed program ${program} does not run: ${result} ${version} ${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
                          ${program} --checkforpatch --target=${SCRATCH}/no-product
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 2 OR err MATCHES "application-bundle-id" OR NOT err MATCHES "^orvane-patcher: ")
    message(FATAL_ERROR "the installed program ${program} does not find its data folder: ${result}\n${out}${err}")
  endif()
endfunction()

# Both programs carry the hardening of a Debian package, read from the installed files themselves: a
# position-independent executable (type DYN), a read-only relocation table (GNU_RELRO) bound at the
# start (BIND_NOW), and the stack protector's and fortify's checks among the functions they import.
# (Control-flow protection is compiled in where the compiler has it, but its note in the file needs
# every object to carry it, the C library's start files too, which Debian's do not: it is not read.)
# Fortify needs optimisation and stands aside for a sanitizer: the build says whether it is compiled in.
function(check_hardening file)
  if(NOT HARDENED)
    return()
  endif()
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
  if(FORTIFIED AND NOT elf MATCHES "__[a-z_]+_chk@")
    list(APPEND missing "fortify")
  endif()
  if(missing)
    message(FATAL_ERROR "${file} is built without: ${missing}")
  endif()
endfunction()

# The polkit action names the worker, asks every time and hands it no display.
function(check_policy file worker)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
  file(READ ${file} policy)
  if(NOT policy MATCHES "exec.path\">${worker}<" OR policy MATCHES "allow_gui" OR policy MATCHES "auth_admin_keep")
    message(FATAL_ERROR "the polkit action does not name the worker ${worker}, or keeps an authorisation or the "
                        "display:\n${policy}")
  endif()
endfunction()

# --- A distribution's package: type None, prefix /usr, into a DESTDIR ---
set(destdir ${SCRATCH}/destdir)
file(REMOVE ${BUILD_DIR}/install_manifest.txt)
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${destdir}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --config None --prefix /usr
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install of a None build with --prefix /usr into a DESTDIR failed:\n${out}\n${err}")
endif()
set(usr ${destdir}/usr)
set(program ${usr}/${BINDIR}/orvane-patcher)
set(worker ${usr}/${LIBEXECDIR}/${WORKER})
set(window ${usr}/${LIBEXECDIR}/orvane-patcher-window)
set(policy ${usr}/share/polkit-1/actions/org.orvane.patcher.policy)
foreach(file ${program} ${window} ${worker} ${usr}/${DATADIR}/patch-config.txt ${usr}/${DATADIR}/patch.bin ${usr}/${DATADIR}/openssl.crt
             ${usr}/${MANDIR}/man1/orvane-patcher.1)
  if(NOT EXISTS ${file})
    installed_files(${destdir} tree)
    string(REPLACE ";" "\n" tree "${tree}")
    message(FATAL_ERROR "not installed: ${file}; the installed tree:\n${tree}")
  endif()
endforeach()
check_policy(${policy} /usr/${LIBEXECDIR}/${WORKER})
# Everything lies below the prefix, in the program's own folders and polkit's.
installed_files(${destdir} tree)
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" usr_pattern "${usr}")
foreach(file ${tree})
  if(NOT file MATCHES "^${usr_pattern}/(${BINDIR}/orvane-patcher|${LIBEXECDIR}/${WORKER}|${LIBEXECDIR}/orvane-patcher-window|${DATADIR}/[^/]+|${MANDIR}/man1/orvane-patcher\\.1|share/polkit-1/actions/org\\.orvane\\.patcher\\.policy)$")
    message(FATAL_ERROR "installed outside the program's folders: ${file}")
  endif()
endforeach()
# The manifest lists exactly what was installed, each path as it is on the target machine (without the
# DESTDIR), as package tools and an uninstall by the manifest read it.
if(NOT EXISTS ${BUILD_DIR}/install_manifest.txt)
  message(FATAL_ERROR "cmake --install wrote no install_manifest.txt")
endif()
file(STRINGS ${BUILD_DIR}/install_manifest.txt manifest)
list(SORT manifest)
list(TRANSFORM manifest PREPEND ${destdir})
if(NOT manifest STREQUAL tree)
  string(REPLACE ";" "\n" tree_lines "${tree}")
  string(REPLACE ";" "\n" manifest_lines "${manifest}")
  message(FATAL_ERROR "install_manifest.txt does not list what was installed.\ninstalled:\n${tree_lines}\n"
                      "listed:\n${manifest_lines}")
endif()
# Neither the program a person types nor the worker needs a library of the user interface or of a
# display: the libraries the loader maps at their start are those their NEEDED entries name (and what
# those need, which the C and C++ runtimes, zlib and OpenSSL's loader below do not bring).
foreach(file ${program} ${worker})
  execute_process(COMMAND readelf -d -W ${file} RESULT_VARIABLE result OUTPUT_VARIABLE dynamic)
  if(NOT result EQUAL 0 OR dynamic MATCHES "NEEDED[^\n]*(libQt|libX|libxcb|libwayland|libGL|libEGL|libxkb|libfontconfig|libfreetype|libdbus)")
    message(FATAL_ERROR "the installed ${file} needs a library of the user interface or of a display:\n${dynamic}")
  endif()
endforeach()
check_hardening(${program})
check_hardening(${window})
check_hardening(${worker})
check_program_runs(${program})

# --- A home prefix, another than the configured one, stripped; then moved as a whole ---
set(home ${SCRATCH}/home/.local)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${home} --strip
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install --prefix ${home} --strip failed:\n${out}\n${err}")
endif()
check_policy(${home}/share/polkit-1/actions/org.orvane.patcher.policy ${home}/${LIBEXECDIR}/${WORKER})
foreach(file ${home}/${BINDIR}/orvane-patcher ${home}/${LIBEXECDIR}/orvane-patcher-window ${home}/${LIBEXECDIR}/${WORKER})
  execute_process(COMMAND readelf -S -W ${file} RESULT_VARIABLE result OUTPUT_VARIABLE sections)
  if(NOT result EQUAL 0 OR sections MATCHES "\\.symtab|\\.debug_")
    message(FATAL_ERROR "${file} is not stripped:\n${sections}")
  endif()
endforeach()
file(RENAME ${SCRATCH}/home ${SCRATCH}/moved)
check_program_runs(${SCRATCH}/moved/.local/${BINDIR}/orvane-patcher)

file(REMOVE ${BUILD_DIR}/install_manifest.txt)
file(REMOVE_RECURSE ${SCRATCH})
