add_unit_test(NAME quorlin_backendclient
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_backendclient.cpp
  LIBS quorlin_core)
