set(_quorlin_gui_test_support ${CMAKE_CURRENT_LIST_DIR}/quorlinbackend.cpp ${CMAKE_CURRENT_LIST_DIR}/quorlinbackend.h)

add_unit_test(NAME tst_quorlin_pages
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_quorlin_pages.cpp ${_quorlin_gui_test_support}
  LIBS quorlin_gui
  TIMEOUT 240)

add_unit_test(NAME tst_quorlin_login
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_quorlin_login.cpp ${_quorlin_gui_test_support}
  LIBS quorlin_gui
  TIMEOUT 240)

# Under a real X server with a tray host, started by the test itself.
add_unit_test(NAME tst_quorlin_tray
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_quorlin_tray.cpp ${_quorlin_gui_test_support}
  LIBS quorlin_gui
  TIMEOUT 300
  ENV QT_QPA_PLATFORM=xcb)

add_unit_test(NAME tst_sharedwidgets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sharedwidgets.cpp
  LIBS common_widgets)

# The real program, twice, and through its tray menu.
add_unit_test(NAME tst_quorlin_program
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_quorlin_program.cpp ${_quorlin_gui_test_support}
  LIBS quorlin_core
  TIMEOUT 300
  ENV QT_QPA_PLATFORM=xcb)
add_dependencies(tst_quorlin_program quorlin)
