# Windows packaging: "OndrelLayer.exe" with icon, the shared elevation manifest and version block.
if(WIN32)
  set_target_properties(ondrellayer PROPERTIES OUTPUT_NAME OndrelLayer)
  target_sources(ondrellayer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/resources/ondrellayer.rc)
  # The .rc embeds the manifest itself.
  if(MSVC)
    target_link_options(ondrellayer PRIVATE /MANIFEST:NO)
  endif()
endif()
