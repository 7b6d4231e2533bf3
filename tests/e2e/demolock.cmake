# Two runs of tools/demo/run.sh at once: the second is refused.
add_unit_test(NAME e2e_demo_lock NAMESPACE TIMEOUT 300 LABELS e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_demolock.cpp)
target_compile_definitions(e2e_demo_lock PRIVATE SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(e2e_demo_lock quorlin demo_service marvessa-vpn-service)
