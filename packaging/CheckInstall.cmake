# Installs the build into PREFIX and checks that every packaged file is there (cmake -P).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
include(GNUInstallDirs)
set(expected
  "${CMAKE_INSTALL_BINDIR}/kestrane"
  "${CMAKE_INSTALL_DATADIR}/applications/kestrane.desktop"
  "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps/kestrane.svg"
  "${CMAKE_INSTALL_MANDIR}/man1/kestrane.1"
  "${CMAKE_INSTALL_DATADIR}/metainfo/${METAINFO}"
  "${CMAKE_INSTALL_DATADIR}/doc/Kestrane/LICENSE")
foreach(f IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The installed program runs (no display needed for --version).
execute_process(COMMAND "${PREFIX}/${CMAKE_INSTALL_BINDIR}/kestrane" --version
  RESULT_VARIABLE rc OUTPUT_VARIABLE version)
if(NOT rc EQUAL 0 OR NOT version MATCHES "Kestrane")
  message(FATAL_ERROR "the installed kestrane does not run: ${rc} ${version}")
endif()
# The metainfo names the desktop file that is installed.
file(READ "${PREFIX}/${CMAKE_INSTALL_DATADIR}/metainfo/${METAINFO}" meta)
if(NOT meta MATCHES "<launchable type=\"desktop-id\">kestrane.desktop</launchable>")
  message(FATAL_ERROR "the metainfo does not launch kestrane.desktop")
endif()
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -ww -z "${PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/kestrane.1"
    RESULT_VARIABLE rc ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "the manual page does not read cleanly: ${warnings}")
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
