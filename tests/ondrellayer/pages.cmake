# The OndrelLayer window, its pages and panels.
add_library(ondrellayer_pagefixture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/pagefixture.h ${CMAKE_CURRENT_LIST_DIR}/pagefixture.cpp)
target_include_directories(ondrellayer_pagefixture PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ondrellayer_pagefixture PUBLIC testsupport ondrellayer_gui)

foreach(_unit start entry home)
  add_unit_test(NAME tst_ondrellayer${_unit}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ondrellayer${_unit}.cpp
    LIBS ondrellayer_pagefixture
    LABELS ondrellayer)
endforeach()

# The tray needs a display with a tray host.
add_unit_test(NAME tst_ondrellayertray
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ondrellayertray.cpp
  LIBS ondrellayer_pagefixture
  ENV QT_QPA_PLATFORM=xcb
  LABELS ondrellayer)

# The home page over real tunnels of the network lab.
add_unit_test(NAME tst_ondrellayertunnel NAMESPACE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ondrellayertunnel.cpp
  LIBS ondrellayer_pagefixture
  LABELS ondrellayer
  TIMEOUT 300)
