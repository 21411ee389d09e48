# cmake -DDIR=<worker folder> -DSTAMP=<file> -P NoQtIncludes.cmake: fails when a source of the worker's
# folder includes a Qt header (the same pattern as scripts/check-qt-includes.sh), and touches STAMP
# otherwise. The worker runs as root and loads nothing of the user interface: a Qt include there fails
# the build, before any compiler would look for the header.
file(GLOB_RECURSE _sources ${DIR}/*.h ${DIR}/*.hpp ${DIR}/*.cpp ${DIR}/*.cc ${DIR}/*.inc)
set(_hits "")
foreach(_source IN LISTS _sources)
  file(STRINGS ${_source} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](Q[A-Za-z0-9_]+|Qt[A-Za-z0-9_]+/[A-Za-z0-9_]+)(\\.h)?[>\"]")
  if(_lines)
    list(APPEND _hits "${_source}: ${_lines}")
  endif()
endforeach()
if(_hits)
  list(JOIN _hits "\n  " _text)
  message(FATAL_ERROR "Qt headers included in the privileged worker's folder (worker/ links no Qt):\n  ${_text}")
endif()
file(TOUCH ${STAMP})
