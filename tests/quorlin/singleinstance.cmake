add_executable(singleinstance_peer ${CMAKE_CURRENT_LIST_DIR}/singleinstance_peer.cpp)
target_link_libraries(singleinstance_peer PRIVATE common_widgets)

add_unit_test(NAME tst_singleinstance
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_singleinstance.cpp
  LIBS Qt5::Core
  TIMEOUT 240)
add_dependencies(tst_singleinstance singleinstance_peer)
