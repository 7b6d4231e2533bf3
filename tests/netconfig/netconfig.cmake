if(TARGET netconfig)
  add_unit_test(NAME test_openvpnevent SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_openvpnevent.cpp LIBS netconfig)
  add_unit_test(NAME test_ipv6leakguard SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ipv6leakguard.cpp LIBS netconfig)
  add_unit_test(NAME test_kernelroutes NAMESPACE SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_kernelroutes.cpp LIBS netconfig)
  add_unit_test(NAME test_tunneldns SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tunneldns.cpp LIBS netconfig)
  add_unit_test(NAME test_resolverfilereaders NAMESPACE
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_resolverfilereaders.cpp LIBS netconfig)
endif()
