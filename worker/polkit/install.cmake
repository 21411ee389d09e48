# The polkit action of the installed program: its exec.path names the installed privileged worker
# (ORVANE_INSTALLED_WORKER, made in the top-level CMakeLists.txt), so that `pkexec <worker>` is allowed
# to run it (and the dialogue names it). The worker opens no window: the action has no allow_gui, and
# it asks for the administrator's password every time (auth_admin, never a kept authorisation that
# another process of the user could reuse).
#
# The action is made when the tree is configured, for the configured prefix, and installed as a file
# (so that install_manifest.txt and package tools list it) into <prefix>/share/polkit-1/actions:
# polkit reads actions only from /usr/share/polkit-1/actions, which a /usr prefix reaches; with any
# other prefix a packager or the administrator puts it there.
configure_file(${CMAKE_CURRENT_LIST_DIR}/org.orvane.patcher.policy.in
               ${CMAKE_CURRENT_BINARY_DIR}/polkit/org.orvane.patcher.policy @ONLY)
set(ORVANE_POLKIT_ACTIONS_DIR ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/polkit/org.orvane.patcher.policy DESTINATION ${ORVANE_POLKIT_ACTIONS_DIR})
# Installed under another prefix than the configured one (`cmake --install <tree> --prefix DIR`), the
# program and its worker move with it: the installed action (the file listed above) then names the
# worker where it now lies.
install(CODE "
  if(NOT \"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
    set(_actions \"${ORVANE_POLKIT_ACTIONS_DIR}\")
    if(NOT IS_ABSOLUTE \"\${_actions}\")
      set(_actions \"\${CMAKE_INSTALL_PREFIX}/\${_actions}\")
    endif()
    set(_policy_file \"\$ENV{DESTDIR}\${_actions}/org.orvane.patcher.policy\")
    file(READ \"\${_policy_file}\" _policy)
    string(REPLACE \">${ORVANE_INSTALLED_WORKER}<\" \">\${CMAKE_INSTALL_PREFIX}/${ORVANE_INSTALL_LIBEXECDIR}/${ORVANE_WORKER_NAME}<\"
           _policy \"\${_policy}\")
    file(WRITE \"\${_policy_file}\" \"\${_policy}\")
    message(STATUS \"The polkit action names the worker under \${CMAKE_INSTALL_PREFIX}\")
  endif()
")
