# Page renderer shared by the programs' screenshot tools.
add_library(pageshots STATIC ${CMAKE_CURRENT_LIST_DIR}/pageshots.cpp ${CMAKE_CURRENT_LIST_DIR}/pageshots.h)
target_include_directories(pageshots PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pageshots PUBLIC Qt5::Widgets common_widgets)

add_executable(quorlin_screenshots ${CMAKE_CURRENT_LIST_DIR}/quorlin_screenshots.cpp)
target_link_libraries(quorlin_screenshots PRIVATE pageshots quorlin_gui)
