add_unit_test(NAME common_requestdiscipline
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_requestdiscipline.cpp
  LIBS common_core)
