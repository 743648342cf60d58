# What `cmake --install` puts under its prefix and what cpack packs.
#
# Linux: PREFIX/bin (the host, its twin, tradesim), PREFIX/lib/gtquery (the task library, the window
# library and the stand-ins: private to the programs, never on the system's library path),
# PREFIX/share/doc/gtquery (README and docs), PREFIX/lib/systemd/system/gtquery@.service. Every program
# and library finds the others relative to itself ($ORIGIN), so the tree may be moved as a whole.
# `cpack -G DEB` packs the same tree for /usr, with the system user the unit runs as.
#
# Windows: one folder, the host beside the DLLs it loads (as on the production host), with the install
# note; `cpack -G ZIP` (or the target gtquery_windows_zip) makes the zip of it.

set(_gtq_programs gtquery-host gtquery-host-notrace)
set(_gtq_libraries gtquery kxwin kxatmi q7pubfunc mktvault)

if(WIN32)
  install(TARGETS ${_gtq_programs} RUNTIME DESTINATION .)
  install(TARGETS ${_gtq_libraries} RUNTIME DESTINATION . LIBRARY DESTINATION . ARCHIVE EXCLUDE_FROM_ALL)
  # The shared C++ run time copied beside the programs (Win32Build.cmake).
  foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
    if(EXISTS ${CMAKE_BINARY_DIR}/bin/${dll})
      install(FILES ${CMAKE_BINARY_DIR}/bin/${dll} DESTINATION .)
    endif()
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows-install.txt DESTINATION . RENAME INSTALL.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION doc)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION doc/docs)

  # The zip needs the programs and libraries it holds (below), not the whole test suite.
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME gtquery-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  add_custom_target(gtquery_windows_zip
    COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "gtquery-${PROJECT_VERSION}-win32.zip"
    VERBATIM)
  add_dependencies(gtquery_windows_zip ${_gtq_programs} ${_gtq_libraries})
  return()
endif()

set(GTQ_INSTALL_LIBDIR lib/gtquery)
set_target_properties(${_gtq_programs} tradesim PROPERTIES INSTALL_RPATH "$ORIGIN/../${GTQ_INSTALL_LIBDIR}")
set_target_properties(${_gtq_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${_gtq_programs} tradesim RUNTIME DESTINATION bin)
install(TARGETS ${_gtq_libraries} LIBRARY DESTINATION ${GTQ_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/gtquery)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION share/doc/gtquery/docs)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/task.env.example DESTINATION share/doc/gtquery)
# The unit names the host by the prefix the tree is installed under, known only when it is installed
# (cpack installs for /usr into its own staging folder).
install(CODE "set(GTQ_UNIT_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/gtquery@.service.in\")
              set(GTQ_UNIT_WORK_DIR \"${CMAKE_BINARY_DIR}/packaging\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/packaging/install_unit.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gtquery)
set(CPACK_PACKAGE_VENDOR "gtquery")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Counter synchronisation task with its host and simulated world")
set(CPACK_PACKAGE_CONTACT "gtquery maintainers <gtquery@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
                                       ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
