add_unit_test(NAME tst_densepicture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_densepicture.cpp
  LIBS common_widgets)
add_test(NAME tst_densepicture_dense COMMAND tst_densepicture)
set_tests_properties(tst_densepicture_dense PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=2" TIMEOUT 60)

add_unit_test(NAME tst_startup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_startup.cpp
  LIBS common_widgets)

# Needs a network without routes: a namespace of its own.
add_unit_test(NAME tst_publicaddress NAMESPACE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_publicaddress.cpp
  LIBS common_widgets)
