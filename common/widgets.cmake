# Tray and connect guard drive the process-wide connection controller.
target_link_libraries(common_widgets PUBLIC engine)

# Both programs carry the nine Inter faces under ":/fonts/fonts/Inter-<Weight>.ttf".
# Debian's fonts-inter ships them as OpenType (.otf); Qt loads either, so the
# resource keeps the .ttf names through aliases.
set(INTER_FONT_DIR /usr/share/fonts/opentype/inter CACHE PATH "Folder holding Inter-<Weight>.otf")
configure_file(${CMAKE_CURRENT_LIST_DIR}/widgets/interfonts.qrc.in ${CMAKE_CURRENT_BINARY_DIR}/interfonts.qrc @ONLY)
target_sources(common_widgets PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/interfonts.qrc)
