# Installation and the Debian package (`make package`). The version is the
# project's VERSION; the library dependencies come from the binary itself.

if(KVST_GUI)
  install(TARGETS kvst RUNTIME DESTINATION bin)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/kvst.desktop" DESTINATION share/applications)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/icons/kvst.svg" DESTINATION share/icons/hicolor/scalable/apps)
  # The port status line points here for the latency timer's udev rule.
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION share/doc/kvst)
  # kvst-test's README run and a start for a station's own plans.
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/plans" DESTINATION share/doc/kvst/examples)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/icons/${size}/kvst.png"
            DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()

set(KVST_PROGRAMS kvst-sim kvst-replay kvst-records kvst-monitor kvst-test)
if(KVST_GUI)
  list(PREPEND KVST_PROGRAMS kvst)
endif()

# Directories as Debian has them, whatever the umask of whoever packs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A manual page per program, made by help2man from the program's own --help
# and --version and the section packaging/man/<program>.h2m adds (exit
# status, files, environment, examples), so the page and the program never
# tell different stories. Compressed as Debian installs manual pages.
find_program(KVST_HELP2MAN help2man REQUIRED)
find_program(KVST_GZIP gzip REQUIRED)
set(KVST_MAN_PAGES)
foreach(program IN LISTS KVST_PROGRAMS)
  set(page "${PROJECT_BINARY_DIR}/man/${program}.1")
  set(include "${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m")
  add_custom_command(OUTPUT "${page}.gz"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/man"
    COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
            "${KVST_HELP2MAN}" --no-info --section=1 "--include=${include}" "--output=${page}"
            "$<TARGET_FILE:${program}>"
    COMMAND "${KVST_GZIP}" -9 -n -f "${page}"
    DEPENDS ${program} "${include}"
    COMMENT "Manual page of ${program}"
    VERBATIM)
  list(APPEND KVST_MAN_PAGES "${page}.gz")
endforeach()
add_custom_target(man ALL DEPENDS ${KVST_MAN_PAGES})
install(FILES ${KVST_MAN_PAGES} DESTINATION share/man/man1)

# Bash completion: one script for all programs, installed under the tool's
# name, the others linked to it (bash-completion loads a command's file by
# the command's name).
set(KVST_COMPLETIONS share/bash-completion/completions)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/bash-completion/kvst" DESTINATION "${KVST_COMPLETIONS}")
foreach(program IN ITEMS kvst-sim kvst-replay kvst-records kvst-monitor kvst-test)
  install(CODE "file(CREATE_LINK kvst \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KVST_COMPLETIONS}/${program}\" SYMBOLIC)")
endforeach()

# What Debian asks of every package's documentation folder: the copyright
# in its machine-readable form and the changelog, compressed. The package is
# made here, by the tool's own developers, from the tool's VERSION: a native
# package in Debian's terms, whose changelog is changelog.gz (Debian's name
# for a changelog beside an upstream one, changelog.Debian.gz, would need a
# package revision, kvst_0.1.0-1, and a first upload closing a Debian bug).
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" DESTINATION share/doc/kvst)
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/changelog.gz"
  COMMAND "${KVST_GZIP}" -9 -n -c "${PROJECT_SOURCE_DIR}/packaging/changelog" > "${PROJECT_BINARY_DIR}/changelog.gz"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog"
  COMMENT "Debian changelog")
add_custom_target(debian-changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/changelog.gz")
install(FILES "${PROJECT_BINARY_DIR}/changelog.gz" DESTINATION share/doc/kvst)

# Software centres list the tool from its AppStream metadata, which names
# the desktop entry as the way to start it.
if(KVST_GUI)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/org.example.kvst.metainfo.xml" DESTINATION share/metainfo)
endif()

# Stripped as Debian strips: strip's own default keeps the .comment and
# .note sections, which nothing at run time reads. Runs after every
# program's own install rule.
install(CODE "set(KVST_STRIP \"${CMAKE_STRIP}\")")
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    file(GLOB _kvst_installed "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/*"
         "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/python3/dist-packages/kvst/*.so")
    foreach(_kvst_file IN LISTS _kvst_installed)
      execute_process(COMMAND "${KVST_STRIP}" --remove-section=.comment --remove-section=.note "${_kvst_file}"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvst)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "KVST developers <kvst@example.org>")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Service tool for lithium battery packs on a balancer serial loop")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tests the balancers of a pack as bus master, emulates a bank of batteries\ntowards a real BMS, and decodes the traffic of a running loop, through one\nUSB serial adapter at 250000 Bd.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module's interpreter and NumPy; the libraries come from shlibdeps.
if(KVST_PY_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${KVST_PY_DEPENDS}")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
