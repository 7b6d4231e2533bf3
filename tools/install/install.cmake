# `cmake --install`: both programs, the tunnel service and OpenVPN's plugin for
# the tunnel's events in a folder of their own with the `openvpn` link beside them (they start the openvpn found next to
# their executable), links to the programs in bin/, desktop entries and icons
# for the application menu, the service's systemd socket and service units.
include(GNUInstallDirs)

set(MARVESSA_PROGRAM_DIR "${CMAKE_INSTALL_LIBEXECDIR}/marvessa-vpn")
find_program(MARVESSA_OPENVPN_PROGRAM openvpn PATHS /usr/sbin /sbin)
if(NOT MARVESSA_OPENVPN_PROGRAM)
  # Not installed yet on this machine: link to where Debian puts it.
  set(MARVESSA_OPENVPN_PROGRAM /usr/sbin/openvpn)
endif()

install(TARGETS quorlin ondrellayer marvessa-vpn-service RUNTIME DESTINATION "${MARVESSA_PROGRAM_DIR}")
# OpenVPN's plugin for the tunnel's events: loaded, never run.
install(TARGETS marvessa-tunnel-event LIBRARY DESTINATION "${MARVESSA_PROGRAM_DIR}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/marvessa-vpn-service.socket" DESTINATION lib/systemd/system)
# The programs' own application icons, named after the desktop entries.
set(_icons "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${PROJECT_SOURCE_DIR}/tools/assets/quorlin/icon_app.svg" DESTINATION "${_icons}" RENAME quorlin.svg)
install(FILES "${PROJECT_SOURCE_DIR}/tools/assets/ondrellayer/app_icon.svg" DESTINATION "${_icons}" RENAME ondrellayer.svg)

# Links and desktop entries depend on the prefix given at install time.
install(CODE "
  set(MARVESSA_PROGRAM_DIR \"${MARVESSA_PROGRAM_DIR}\")
  set(MARVESSA_BIN_DIR \"${CMAKE_INSTALL_BINDIR}\")
  set(MARVESSA_DATA_DIR \"${CMAKE_INSTALL_DATADIR}\")
  set(MARVESSA_OPENVPN_PROGRAM \"${MARVESSA_OPENVPN_PROGRAM}\")
  set(MARVESSA_INSTALL_SOURCE \"${CMAKE_CURRENT_LIST_DIR}\")
  set(MARVESSA_STAGE \"${CMAKE_CURRENT_BINARY_DIR}/install-stage\")
")
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/install-links.script")
