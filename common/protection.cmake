# The Windows build protects secrets with the Data Protection API.
if(WIN32)
  target_link_libraries(common_core PRIVATE crypt32)
endif()
