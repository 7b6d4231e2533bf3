# The demo desktop: a virtual display with a tray host, the demo service, the
# tunnel service, the programs run as a user and driven through their windows.
add_library(e2e_desktop_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/desktopdriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktopdriver.h
  ${CMAKE_CURRENT_LIST_DIR}/desktopflows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktopflows.h
  ${CMAKE_CURRENT_LIST_DIR}/demodesktop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demodesktop.h
  ${CMAKE_CURRENT_LIST_DIR}/demoserviceprocess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demoserviceprocess.h)
target_include_directories(e2e_desktop_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(e2e_desktop_support PUBLIC testsupport Qt5::Test Qt5::Gui)

# Both programs as a user, through the tunnel service, against the demo
# service and a real OpenVPN server, inside a private namespace.
add_unit_test(NAME e2e_desktop NAMESPACE TIMEOUT 900 LABELS e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_desktop.cpp
  LIBS e2e_desktop_support)
add_dependencies(e2e_desktop quorlin ondrellayer demo_service marvessa-vpn-service)

# The Debian package installed into a throw-away copy of this system (an
# overlay in the test's own mount namespace), used as a member, purged.
add_unit_test(NAME e2e_package_install NAMESPACE TIMEOUT 900 LABELS e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_packageinstall.cpp
  LIBS e2e_desktop_support)
target_compile_definitions(e2e_package_install PRIVATE BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(e2e_package_install quorlin ondrellayer demo_service marvessa-vpn-service)
