# Installation: `cmake --install BUILD --prefix DIR` puts each program of
# KELDAR_INSTALLED_PROGRAMS into DIR/bin and its manual page man/<name>.1.in
# (the version filled in) into DIR/share/man/man1, and the user's guide into
# DIR/share/doc/keldar. The tests of tests/install check every program of
# the list.
include(GNUInstallDirs)

set(KELDAR_INSTALLED_PROGRAMS keldar dyn mkdyn)

set(KELDAR_MAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/man)
foreach(program ${KELDAR_INSTALLED_PROGRAMS})
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/man/${program}.1.in
                 ${KELDAR_MAN_DIR}/${program}.1 @ONLY)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${KELDAR_MAN_DIR}/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/docs/USING.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
