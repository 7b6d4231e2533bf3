# The demo service as each program's real backend client and tunnel engine use it.
foreach(_program quorlin ondrellayer)
  add_unit_test(NAME e2e_demo_${_program} NAMESPACE TIMEOUT 300 LABELS e2e
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/tst_demo${_program}.cpp
      ${CMAKE_CURRENT_LIST_DIR}/demoserviceprocess.cpp
      ${CMAKE_CURRENT_LIST_DIR}/demoserviceprocess.h
    LIBS ${_program}_core)
  add_dependencies(e2e_demo_${_program} demo_service)
endforeach()
