# Runs itself in private namespaces; needs root, unshare, ip, openvpn, openssl, setpriv.
if(TARGET testsupport)
  add_executable(bench_engine_connect ${CMAKE_CURRENT_LIST_DIR}/bench_connect.cpp)
  target_link_libraries(bench_engine_connect PRIVATE engine testsupport benchmark::benchmark)
  # The service path row runs both as separate programs.
  add_dependencies(bench_engine_connect engine_caller marvessa-vpn-service)
endif()
