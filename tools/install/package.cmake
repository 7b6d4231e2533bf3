# `cpack -G DEB`: one package with what `cmake --install` puts in place, the
# socket enabled and the group netdev made when missing (debian/postinst).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(_debian "${CMAKE_CURRENT_LIST_DIR}/debian")
  set(_doc "${CMAKE_INSTALL_DATADIR}/doc/marvessa-vpn")
  execute_process(COMMAND gzip -9nc "${_debian}/changelog"
    OUTPUT_FILE "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")
  install(FILES "${_debian}/copyright" "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz" "${PROJECT_SOURCE_DIR}/README.md"
    DESTINATION "${_doc}")

  set(CPACK_PACKAGE_NAME marvessa-vpn)
  set(CPACK_PACKAGE_VENDOR "Marvessa Limited")
  set(CPACK_PACKAGE_CONTACT "Marvessa Limited <support@ondrellayer.com>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quorlin and OndrelLayer VPN clients")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorlin (consumer VPN) and OndrelLayer (corporate gateways) desktop clients.
Both run as the user; a small service, started by systemd through its
socket, runs OpenVPN for members of the group netdev.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEB_COMPONENT_INSTALL OFF)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Quorlin's forms are drawn for Carlito on Linux (quorlin/gui/resources.cpp).
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "openvpn, adduser, fonts-crosextra-carlito")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_debian}/postinst;${_debian}/prerm;${_debian}/postrm")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endif()
