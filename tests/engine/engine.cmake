# The stand-in OpenVPN program that plays management scripts.
add_executable(fakemanagementpeer ${PROJECT_SOURCE_DIR}/tests/support/fakepeer/main.cpp)
target_link_libraries(fakemanagementpeer PRIVATE Qt5::Core Qt5::Network ${CMAKE_DL_LIBS})
target_include_directories(fakemanagementpeer PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)

add_unit_test(NAME test_openvpnrunner SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_openvpnrunner.cpp LIBS engine
  TIMEOUT 600)
add_dependencies(test_openvpnrunner fakemanagementpeer)

add_unit_test(NAME test_vpnconnection SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_vpnconnection.cpp LIBS engine
  TIMEOUT 300)
add_dependencies(test_vpnconnection fakemanagementpeer)

add_unit_test(NAME test_openvpntunnel NAMESPACE SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_openvpntunnel.cpp
  LIBS engine common_widgets TIMEOUT 600)

add_unit_test(NAME test_attemptend SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_attemptend.cpp LIBS engine)

if(TARGET marvessa-tunnel-event)
  add_unit_test(NAME test_openvpnevents SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_openvpnevents.cpp
    LIBS tunnel Threads::Threads ${CMAKE_DL_LIBS})
  add_dependencies(test_openvpnevents marvessa-tunnel-event)
endif()
add_unit_test(NAME test_tunnelserviceclient SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tunnelserviceclient.cpp LIBS engine)
