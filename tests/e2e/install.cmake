# What `cmake --install` puts on a desktop, checked in a scratch folder.
add_test(NAME e2e_install_layout
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-install.sh ${CMAKE_BINARY_DIR})
set_tests_properties(e2e_install_layout PROPERTIES TIMEOUT 120 LABELS e2e)

# The Debian package built with CPack: contents, units, scripts, lintian.
add_test(NAME e2e_debian_package
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-package.sh ${CMAKE_BINARY_DIR})
set_tests_properties(e2e_debian_package PROPERTIES TIMEOUT 600 LABELS e2e SKIP_RETURN_CODE 77)
