# Fails when a file outside the window includes one of the window's files.
# The window (src/) sits on top: the core, the port (link/), the loop without
# a window (station/), the programs (apps/) and the Python module never reach
# into it, so each of them builds and runs without Qt Widgets.
#
#   cmake -DROOT=<checkout> [-DDIRS=a;b;...] -P check_includes.cmake
#
# An include "x/y.h" is the window's when src/x/y.h exists and x/y.h does
# not exist at the top, or when it names src/ itself.
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()
if(NOT DIRS)
  set(DIRS apps station link python cli bus plotting tester emulator sniffer recording metrics service
      textproto expr waveform sim capture telemetry records plans)
endif()

set(found "")
foreach(dir IN LISTS DIRS)
  if(NOT IS_DIRECTORY "${ROOT}/${dir}")
    continue()
  endif()
  file(GLOB_RECURSE files "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.hpp" "${ROOT}/${dir}/*.cpp" "${ROOT}/${dir}/*.cc")
  foreach(f IN LISTS files)
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(here "${f}" DIRECTORY)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" inc "${line}")
      set(bad FALSE)
      if(inc MATCHES "(^|/)src/")
        set(bad TRUE)
      elseif(EXISTS "${ROOT}/src/${inc}" AND NOT EXISTS "${ROOT}/${inc}" AND NOT EXISTS "${here}/${inc}")
        set(bad TRUE)
      endif()
      if(bad)
        file(RELATIVE_PATH rel "${ROOT}" "${f}")
        string(APPEND found "  ${rel}: #include \"${inc}\"\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(found)
  message(FATAL_ERROR "Files outside src/ include the window's files:\n${found}")
endif()
message(STATUS "No file outside src/ includes the window's files.")
