add_unit_test(NAME ondrellayer_deviceinfo
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_deviceinfo.cpp
  LIBS ondrellayer_core)
add_unit_test(NAME ondrellayer_gatewayconnection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_gatewayconnection.cpp
  LIBS ondrellayer_core)
# UTC has no country, so the login's calling code is known: "-1".
add_unit_test(NAME ondrellayer_backendclient
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_backendclient.cpp
  LIBS ondrellayer_core
  ENV TZ=UTC)

# The fake OndrelLayer service scrambles with the build's keys and serves the
# build's bootstrap document.
target_compile_definitions(testsupport PRIVATE
  "ONDRELLAYER_URL_KEY=\"${ONDRELLAYER_URL_KEY}\""
  "ONDRELLAYER_REPLY_KEY=\"${ONDRELLAYER_REPLY_KEY}\""
  "ONDRELLAYER_FIRESTORE_PROJECT=\"${ONDRELLAYER_FIRESTORE_PROJECT}\""
  "ONDRELLAYER_FIRESTORE_DOCUMENT=\"${ONDRELLAYER_FIRESTORE_DOCUMENT}\"")

add_unit_test(NAME ondrellayer_gatewaytunnel NAMESPACE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_gatewaytunnel.cpp
  LIBS ondrellayer_core
  TIMEOUT 600)
