# "OndrelLayer.exe" with icon, the shared elevation manifest and version block.
package_windows_program(ondrellayer OndrelLayer ${CMAKE_CURRENT_LIST_DIR}/resources/ondrellayer.rc)
