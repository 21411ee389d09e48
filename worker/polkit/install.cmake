# The polkit action of the installed program, written when `cmake --install` runs, for the prefix it
# installs into: its exec.path names the installed privileged worker, so `pkexec <worker>` is allowed
# to run it (and the dialogue names it). The worker opens no window: the action has no allow_gui, and
# it asks for the administrator's password every time (auth_admin, never a kept authorisation that
# another process of the user could reuse).
#
# polkit reads actions only from its own folder, /usr/share/polkit-1/actions: with the default prefix
# (/opt, where the application folder goes) the action goes there, so that it is found. With any other
# prefix it goes to <prefix>/share/polkit-1/actions, where a packager or the administrator takes it.
# The program uses the action only when one of those files names the program itself.
install(CODE "
  set(_program \"\${CMAKE_INSTALL_PREFIX}/orvane-patcher/orvane-patcher-worker\")
  if(\"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/opt\" OR \"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")
    set(_actions \"/usr/share/polkit-1/actions\")
  else()
    set(_actions \"\${CMAKE_INSTALL_PREFIX}/share/polkit-1/actions\")
  endif()
  file(READ \"${CMAKE_CURRENT_LIST_DIR}/org.orvane.patcher.policy.in\" _policy)
  string(REPLACE \"@ORVANE_INSTALLED_PROGRAM@\" \"\${_program}\" _policy \"\${_policy}\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${_actions}/org.orvane.patcher.policy\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${_actions}\")
  file(WRITE \"\$ENV{DESTDIR}\${_actions}/org.orvane.patcher.policy\" \"\${_policy}\")
")
