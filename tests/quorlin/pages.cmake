# Quorlin's home page, server catalogue, server panel and settings panel.
add_unit_test(NAME tst_servercatalogue
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_servercatalogue.cpp
  LIBS quorlin_core)
