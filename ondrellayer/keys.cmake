# The two scrambling keys shared with whoever prepares the bootstrap document and
# the login replies. Printable ASCII without quotes, backslashes or semicolons, so they
# pass through compile definitions (and CMake lists) unchanged.
set(ONDRELLAYER_URL_KEY "Kq7vR2mXp9" CACHE STRING "OndrelLayer URL scrambling key (10 printable ASCII characters)")
set(ONDRELLAYER_REPLY_KEY "Tz4hW8nLc3Fj6YbQ1s" CACHE STRING "OndrelLayer reply scrambling key (18 printable ASCII characters)")

foreach(_key ONDRELLAYER_URL_KEY ONDRELLAYER_REPLY_KEY)
  if(NOT "${${_key}}" MATCHES "^[ -~]+$" OR "${${_key}}" MATCHES "[\"\\;]")
    message(FATAL_ERROR "${_key} must be printable ASCII without quotes, backslashes or semicolons")
  endif()
endforeach()
string(LENGTH "${ONDRELLAYER_URL_KEY}" _len)
if(NOT _len EQUAL 10)
  message(FATAL_ERROR "ONDRELLAYER_URL_KEY must be 10 characters long")
endif()
string(LENGTH "${ONDRELLAYER_REPLY_KEY}" _len)
if(NOT _len EQUAL 18)
  message(FATAL_ERROR "ONDRELLAYER_REPLY_KEY must be 18 characters long")
endif()

target_compile_definitions(ondrellayer_core PUBLIC
  "ONDRELLAYER_URL_KEY=\"${ONDRELLAYER_URL_KEY}\""
  "ONDRELLAYER_REPLY_KEY=\"${ONDRELLAYER_REPLY_KEY}\"")
