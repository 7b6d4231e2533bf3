if(TARGET netconfig)
  add_unit_test(NAME test_openvpnevent SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_openvpnevent.cpp LIBS netconfig)
  add_unit_test(NAME test_ipv6leakguard SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ipv6leakguard.cpp LIBS netconfig)
  add_unit_test(NAME test_kernelroutes NAMESPACE SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_kernelroutes.cpp LIBS netconfig)
  # A stand-in systemd-resolved for a private bus (tests/support/standinresolved.h).
  add_executable(fakeresolved ${PROJECT_SOURCE_DIR}/tests/support/fakeresolved/main.cpp)
  target_link_libraries(fakeresolved PRIVATE Qt5::Core Qt5::DBus)
  add_unit_test(NAME test_tunneldns SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tunneldns.cpp LIBS netconfig)
  add_dependencies(test_tunneldns fakeresolved)
  add_unit_test(NAME test_networkwatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_networkwatch.cpp LIBS netconfig)
  add_unit_test(NAME test_resolverfilereaders NAMESPACE
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_resolverfilereaders.cpp LIBS netconfig)
endif()
