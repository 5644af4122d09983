# Packages: a .tar.gz and a .deb on Linux, a zip with the Qt runtime on Windows, a drag-and-drop image
# of the bundles on macOS.
set(CPACK_PACKAGE_NAME "ombriva")
set(CPACK_PACKAGE_VENDOR "OMBRIVA")
set(CPACK_PACKAGE_CONTACT "OMBRIVA developers <dev@ombriva.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OMBRIVA desktop tools feedgrab, rollcall and addrlens, and the ombriva command line")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR "ZIP")
elseif(APPLE)
  set(CPACK_GENERATOR "DragNDrop")
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
  # The runtime libraries only, never their -dev packages.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), qt6-qpa-plugins (>= 6.4), libcurl4 (>= 7.85), fonts-dejavu-core")
endif()
include(CPack)
