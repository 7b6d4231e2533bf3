if(TARGET netconfig)
  add_unit_test(NAME test_openvpnevent SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_openvpnevent.cpp LIBS netconfig)
  add_unit_test(NAME test_tunneldns SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tunneldns.cpp LIBS netconfig)
endif()
