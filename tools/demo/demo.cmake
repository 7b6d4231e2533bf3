# The demo service stands on the test-support library (fake HTTP service, the
# fake OndrelLayer backend, the OpenVPN test server), so it is built with the tests.
if(BUILD_TESTING)
  add_executable(demo_service
    ${CMAKE_CURRENT_LIST_DIR}/main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/demodata.cpp
    ${CMAKE_CURRENT_LIST_DIR}/demodata.h
    ${CMAKE_CURRENT_LIST_DIR}/demoservice.cpp
    ${CMAKE_CURRENT_LIST_DIR}/demoservice.h)
  # quorlin_core and ondrellayer_core bring the build's Firestore ids and
  # scrambling keys, so the service serves what the programs ask for.
  target_link_libraries(demo_service PRIVATE testsupport quorlin_core ondrellayer_core common_core Qt5::Core Qt5::Network)
endif()
