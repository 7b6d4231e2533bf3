# Collects the sources of one folder (headers, sources, forms, resources).
function(collect_sources out dir)
  file(GLOB _files CONFIGURE_DEPENDS
    ${dir}/*.h ${dir}/*.cpp ${dir}/*.ui ${dir}/*.qrc)
  list(FILTER _files EXCLUDE REGEX "/main\\.cpp$")
  set(${out} ${_files} PARENT_SCOPE)
endfunction()

# add_unit_test(NAME name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [ENV ...] [NAMESPACE])
# One QtTest executable per unit, run offscreen unless ENV says otherwise.
# NAMESPACE runs it as root inside fresh network, PID and mount namespaces with
# only `lo` up (tests/support/run-in-namespace.sh): nothing it starts can touch
# the host network or outlive it. Without the tools or rights it skips, and
# with CI=true it fails instead.
function(add_unit_test)
  cmake_parse_arguments(T "NAMESPACE" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE testsupport Qt5::Test ${T_LIBS})
  if(T_NAMESPACE)
    add_test(NAME ${T_NAME}
      COMMAND sh ${PROJECT_SOURCE_DIR}/tests/support/run-in-namespace.sh $<TARGET_FILE:${T_NAME}>)
    set_tests_properties(${T_NAME} PROPERTIES SKIP_RETURN_CODE 77)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Sanitizer builds run several times slower.
  if(TEST_TIMEOUT_SCALE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${TEST_TIMEOUT_SCALE}")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Pulls in every *.cmake file of a folder, so each piece of work can add its own
# targets and settings without editing a shared list.
macro(include_fragments dir)
  file(GLOB _fragments CONFIGURE_DEPENDS ${dir}/*.cmake)
  list(SORT _fragments)
  foreach(_fragment ${_fragments})
    include(${_fragment})
  endforeach()
endmacro()

# Windows packaging of a program: its output name and a .rc with icon, elevation
# manifest and version block (the .rc embeds the manifest itself).
function(package_windows_program target output_name rc_file)
  if(WIN32)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name})
    target_sources(${target} PRIVATE ${rc_file})
    if(MSVC)
      target_link_options(${target} PRIVATE /MANIFEST:NO)
    endif()
  endif()
endfunction()
