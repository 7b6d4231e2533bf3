# Windows packaging: "Quorlin.exe" with icon, elevation manifest and version block.
if(WIN32)
  set_target_properties(quorlin PROPERTIES OUTPUT_NAME Quorlin)
  target_sources(quorlin PRIVATE ${CMAKE_CURRENT_LIST_DIR}/resources/quorlin.rc)
  # The .rc embeds the manifest itself.
  if(MSVC)
    target_link_options(quorlin PRIVATE /MANIFEST:NO)
  endif()
endif()
