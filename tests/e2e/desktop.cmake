# Both programs driven through their windows on a virtual display, against the
# demo service and a real OpenVPN server, inside a private namespace.
add_unit_test(NAME e2e_desktop NAMESPACE TIMEOUT 900 LABELS e2e
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tst_desktop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktopdriver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktopdriver.h
    ${CMAKE_CURRENT_LIST_DIR}/demodesktop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/demodesktop.h
    ${CMAKE_CURRENT_LIST_DIR}/demoserviceprocess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/demoserviceprocess.h)
add_dependencies(e2e_desktop quorlin ondrellayer demo_service)
