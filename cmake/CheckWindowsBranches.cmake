# Type-checks every source with Windows branches (Q_OS_WIN in the source or in
# its header of the same name) as Debian's mingw-w64 compiler sees it: the
# include paths and definitions of its own build command against Qt 5's
# headers, -fsyntax-only, nothing linked.
#
#   cmake -DSOURCE_DIR=<repo> -DBUILD_DIR=<build> -P cmake/CheckWindowsBranches.cmake
#
# Without the compiler it prints "SKIPPED:" (ctest skips), or fails when CI=true.
cmake_minimum_required(VERSION 3.19) # string(JSON)
set(CXX x86_64-w64-mingw32-g++-posix)
find_program(MINGW_CXX ${CXX})
if(NOT MINGW_CXX)
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "${CXX} missing (Debian package g++-mingw-w64-x86-64-posix)")
  endif()
  message("SKIPPED: ${CXX} missing (Debian package g++-mingw-w64-x86-64-posix)")
  return()
endif()

file(READ ${BUILD_DIR}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(checked "")
set(failed "")
foreach(i RANGE ${last})
  string(JSON source GET "${commands}" ${i} file)
  # Our own sources only: not what the build generates, even inside the tree.
  if(NOT source MATCHES "\\.cpp$" OR NOT source MATCHES "^${SOURCE_DIR}/" OR source MATCHES "^${BUILD_DIR}/"
     OR source IN_LIST checked)
    continue()
  endif()
  string(REGEX REPLACE "\\.cpp$" ".h" header "${source}")
  set(text "")
  file(READ ${source} text)
  if(EXISTS ${header})
    file(READ ${header} headerText)
    string(APPEND text "${headerText}")
  endif()
  if(NOT text MATCHES "Q_OS_WIN")
    continue()
  endif()
  list(APPEND checked ${source})

  # Keep our own include folders and definitions. Qt comes as a bare Windows
  # build sees it: its Core, Network, Gui and Widgets folders only and none of
  # the build's QT_*_LIB definitions, so a header that arrives only through
  # them (QtTest pulls in network helpers under QT_NETWORK_LIB) is caught too.
  string(JSON command GET "${commands}" ${i} command)
  string(JSON directory GET "${commands}" ${i} directory)
  separate_arguments(arguments UNIX_COMMAND "${command}")
  set(flags "")
  set(pending "")
  foreach(argument ${arguments})
    if(pending)
      set(argument "${pending}${argument}")
      set(pending "")
    elseif(argument STREQUAL "-isystem" OR argument STREQUAL "-I" OR argument STREQUAL "-D")
      set(pending "${argument}")
      if(argument STREQUAL "-isystem")
        set(pending "-I")
      endif()
      continue()
    endif()
    if(argument MATCHES "^-I" AND argument MATCHES "/qt5(/|$)")
      continue()
    elseif(argument MATCHES "^-DQT_")
      continue()
    elseif(argument MATCHES "^-(I|D|std=)")
      list(APPEND flags ${argument})
    endif()
  endforeach()
  set(qt /usr/include/x86_64-linux-gnu/qt5)
  list(APPEND flags -I${qt} -I${qt}/QtCore -I${qt}/QtNetwork -I${qt}/QtGui -I${qt}/QtWidgets)
  execute_process(COMMAND ${MINGW_CXX} ${flags} -fsyntax-only -x c++ ${source}
                  WORKING_DIRECTORY ${directory} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
  if(result EQUAL 0)
    message("ok      ${name}")
  else()
    message("FAILED  ${name}\n${output}")
    list(APPEND failed ${name})
  endif()
endforeach()

if(NOT checked)
  message(FATAL_ERROR "no source with Windows branches found in ${BUILD_DIR}/compile_commands.json")
endif()
if(failed)
  message(FATAL_ERROR "Windows branches do not compile: ${failed}")
endif()
