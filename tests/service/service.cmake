# The tunnel service: its checks alone; the service itself, as root, with real
# OpenVPN in the network lab, asked by the programs' engine (engine_caller) and
# by a bare protocol caller (tunnel_caller) run as unprivileged users; and the
# message box a refused user sees.
add_unit_test(NAME test_servicechecks SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_servicechecks.cpp LIBS vpnservice)

add_executable(tunnel_caller ${CMAKE_CURRENT_LIST_DIR}/tunnelcaller.cpp)
target_link_libraries(tunnel_caller PRIVATE engine)
add_executable(engine_caller ${CMAKE_CURRENT_LIST_DIR}/enginecaller.cpp)
target_link_libraries(engine_caller PRIVATE engine)

add_unit_test(NAME test_tunnelservice NAMESPACE SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tunnelservice.cpp
  LIBS engine vpnservice TIMEOUT 300)
add_dependencies(test_tunnelservice tunnel_caller engine_caller marvessa-vpn-service fakeresolved)
# The service runs with the capabilities its unit leaves it.
target_compile_definitions(test_tunnelservice PRIVATE
  SERVICE_UNIT="${PROJECT_SOURCE_DIR}/tools/install/marvessa-vpn-service.service.in")

add_unit_test(NAME test_tunnelrefusal SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tunnelrefusal.cpp
  LIBS common_widgets)

# The real OpenVPN, as root in a private namespace, on profiles it once read
# differently from the check, and on the canonical text the service writes.
add_unit_test(NAME test_openvpnreadscanonical NAMESPACE SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_openvpnreadscanonical.cpp
  LIBS vpnservice TIMEOUT 300)
