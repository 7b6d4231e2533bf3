# Start-up time and memory of the real programs beside a bare Qt tray program, on a
# virtual display with a tray host (needs Xvfb and trayer, like the tray tests).
add_executable(bench_startup_bare ${CMAKE_CURRENT_LIST_DIR}/bare_tray.cpp)
target_link_libraries(bench_startup_bare PRIVATE Qt5::Widgets)

if(TARGET testsupport)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
  add_executable(bench_startup ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
  target_link_libraries(bench_startup PRIVATE testsupport PkgConfig::XCB)
  add_dependencies(bench_startup bench_startup_bare quorlin ondrellayer)
endif()
