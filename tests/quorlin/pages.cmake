# Quorlin's home page, server catalogue, server panel and settings panel.
add_unit_test(NAME tst_servercatalogue
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_servercatalogue.cpp
  LIBS quorlin_core)

add_unit_test(NAME tst_serverview
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_serverview.cpp
  LIBS quorlin_testbackend quorlin_gui
  TIMEOUT 240)

add_unit_test(NAME tst_settingsview
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settingsview.cpp
  LIBS quorlin_testbackend quorlin_gui
  TIMEOUT 240
  ENV TZ=UTC)

add_unit_test(NAME tst_homeview
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_homeview.cpp
  LIBS quorlin_testbackend quorlin_gui
  TIMEOUT 300)
add_dependencies(tst_homeview fakemanagementpeer)

# Login to disconnect through the real pieces, with a real OpenVPN server in a
# namespace of the test's own.
add_unit_test(NAME tst_quorlin_tunnel NAMESPACE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_quorlin_tunnel.cpp
  LIBS quorlin_testbackend quorlin_gui
  TIMEOUT 300)

# The server list's names drawn whole with the program's font (Linux: Carlito).
add_unit_test(NAME tst_quorlin_formfont
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_quorlin_formfont.cpp
  LIBS quorlin_gui)
