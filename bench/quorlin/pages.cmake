# The server catalogue and the server panel's search, at real list sizes.
add_executable(bench_servercatalogue ${CMAKE_CURRENT_LIST_DIR}/arrange_bench.cpp)
target_link_libraries(bench_servercatalogue PRIVATE quorlin_core benchmark::benchmark)

add_executable(bench_serversearch ${CMAKE_CURRENT_LIST_DIR}/keystroke_bench.cpp)
target_link_libraries(bench_serversearch PRIVATE quorlin_gui benchmark::benchmark)
