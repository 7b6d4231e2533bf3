add_unit_test(NAME ondrellayer_deviceinfo
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_deviceinfo.cpp
  LIBS ondrellayer_core)
add_unit_test(NAME ondrellayer_gatewayconnection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_gatewayconnection.cpp
  LIBS ondrellayer_core)
