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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvst)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "KVST developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Service tool for lithium battery packs on a balancer serial loop")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tests the balancers of a pack as bus master, emulates a bank of batteries\ntowards a real BMS, and decodes the traffic of a running loop, through one\nUSB serial adapter at 250000 Bd.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
