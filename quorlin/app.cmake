# "Quorlin.exe" with icon, elevation manifest and version block.
package_windows_program(quorlin Quorlin ${CMAKE_CURRENT_LIST_DIR}/resources/quorlin.rc)
