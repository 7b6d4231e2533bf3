# The fake HTTP service in testsupport is built on Debian's cpp-httplib. Its
# compiled library fixes the feature macros (TLS, compression), so take them from
# pkg-config: a mismatch would change the library's class layouts.
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(testsupport PRIVATE PkgConfig::CPP_HTTPLIB)
