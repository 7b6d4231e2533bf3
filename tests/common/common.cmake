# The settings sandbox points the protection layer at its own key.
target_link_libraries(testsupport PUBLIC common_core)

add_unit_test(NAME tst_settingssandbox
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settingssandbox.cpp
  LIBS quorlin_core)
