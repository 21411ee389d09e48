# The test of NoQtIncludes.cmake: a folder without a Qt include passes, the same folder with one
# (as <QString>, "QtCore/qstring.h" or indented) fails naming the file.
file(REMOVE_RECURSE ${SCRATCH})
file(WRITE ${SCRATCH}/Clean.cpp "#include \"patch/OrvaneTask.h\"\n#include <string>\n// QString is named here, not included\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DDIR=${SCRATCH} -DSTAMP=${SCRATCH}/stamp -P ${WORKER_CHECK}
                RESULT_VARIABLE _clean ERROR_VARIABLE _cleanText)
if(NOT _clean EQUAL 0 OR NOT EXISTS ${SCRATCH}/stamp)
  message(FATAL_ERROR "a folder without Qt includes was refused: ${_cleanText}")
endif()
foreach(_include "#include <QString>" "  #  include \"QtCore/qstring.h\"" "#include <QtWidgets/QWidget>")
  file(REMOVE ${SCRATCH}/stamp)
  file(WRITE ${SCRATCH}/Dirty.h "#pragma once\n${_include}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DDIR=${SCRATCH} -DSTAMP=${SCRATCH}/stamp -P ${WORKER_CHECK}
                  RESULT_VARIABLE _dirty ERROR_VARIABLE _dirtyText)
  if(_dirty EQUAL 0 OR EXISTS ${SCRATCH}/stamp OR NOT _dirtyText MATCHES "Dirty.h")
    message(FATAL_ERROR "'${_include}' passed the check: ${_dirtyText}")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
