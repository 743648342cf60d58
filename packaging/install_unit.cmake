# Install-time step: the systemd unit, with the path of the host under the prefix being installed.
if(NOT GTQ_UNIT_TEMPLATE OR NOT GTQ_UNIT_WORK_DIR)
  message(FATAL_ERROR "GTQ_UNIT_TEMPLATE and GTQ_UNIT_WORK_DIR must be set")
endif()
# cpack installs under its staging folder with the packaging prefix as CMAKE_INSTALL_PREFIX and the
# staging folder as DESTDIR: the unit names the prefix, never the staging folder.
set(GTQ_BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
set(GTQ_DOCDIR "${CMAKE_INSTALL_PREFIX}/share/doc/gtquery")
# Made in the build folder, whatever folder the install runs in.
set(_gtq_unit "${GTQ_UNIT_WORK_DIR}/gtquery@.service")
configure_file("${GTQ_UNIT_TEMPLATE}" "${_gtq_unit}" @ONLY)
file(INSTALL "${_gtq_unit}" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
