# The settings sandbox points the protection layer at its own key.
target_link_libraries(testsupport PUBLIC common_core)

add_unit_test(NAME tst_settingssandbox
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settingssandbox.cpp
  LIBS quorlin_core)

add_unit_test(NAME tst_quorlinsettings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_quorlinsettings.cpp ${CMAKE_CURRENT_LIST_DIR}/settingschecks.h
  LIBS quorlin_core)

add_unit_test(NAME tst_ondrellayersettings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ondrellayersettings.cpp ${CMAKE_CURRENT_LIST_DIR}/settingschecks.h
  LIBS ondrellayer_core)

add_unit_test(NAME tst_dataprotection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dataprotection.cpp
  LIBS common_core)

add_unit_test(NAME tst_scramble
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_scramble.cpp
  LIBS common_core)

add_unit_test(NAME tst_countrydata
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_countrydata.cpp
  LIBS common_core Qt5::Gui)
