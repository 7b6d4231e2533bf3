# OpenVPN is looked up beside the executables, so build/bin gets a link to the
# system's program.
find_program(OPENVPN_PROGRAM openvpn PATHS /usr/sbin /usr/local/sbin /sbin)
if(OPENVPN_PROGRAM)
  file(MAKE_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  file(CREATE_LINK ${OPENVPN_PROGRAM} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/openvpn SYMBOLIC)
else()
  message(WARNING "openvpn not found: tests that need a real tunnel will fail or skip")
endif()
if(WIN32)
  target_link_libraries(engine PRIVATE iphlpapi ws2_32)
endif()
