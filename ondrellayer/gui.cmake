# The service website opened from the login page; its host name is the button text.
set(ONDRELLAYER_WEBSITE_URL "https://ondrellayer.com" CACHE STRING "OndrelLayer service website")
target_compile_definitions(ondrellayer_gui PUBLIC ONDRELLAYER_WEBSITE_URL="${ONDRELLAYER_WEBSITE_URL}")
