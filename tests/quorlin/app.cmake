# The fake Quorlin backend every page test shares, compiled once.
add_library(quorlin_testbackend STATIC
  ${CMAKE_CURRENT_LIST_DIR}/quorlinbackend.cpp ${CMAKE_CURRENT_LIST_DIR}/quorlinbackend.h
  ${CMAKE_CURRENT_LIST_DIR}/pagetesthelpers.h)
target_include_directories(quorlin_testbackend PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quorlin_testbackend PUBLIC testsupport quorlin_core Qt5::Test Qt5::Widgets)

add_unit_test(NAME tst_quorlin_pages
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_quorlin_pages.cpp
  LIBS quorlin_testbackend quorlin_gui
  TIMEOUT 240)

add_unit_test(NAME tst_quorlin_login
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_quorlin_login.cpp
  LIBS quorlin_testbackend quorlin_gui
  TIMEOUT 240)

# Under a real X server with a tray host, started by the test itself.
add_unit_test(NAME tst_quorlin_tray
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_quorlin_tray.cpp
  LIBS quorlin_testbackend quorlin_gui
  TIMEOUT 300
  ENV QT_QPA_PLATFORM=xcb)

add_unit_test(NAME tst_sharedwidgets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sharedwidgets.cpp
  LIBS common_widgets)

# The real program, twice, and through its tray menu.
add_unit_test(NAME tst_quorlin_program
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_quorlin_program.cpp
  LIBS quorlin_testbackend
  TIMEOUT 300
  ENV QT_QPA_PLATFORM=xcb)
add_dependencies(tst_quorlin_program quorlin)
