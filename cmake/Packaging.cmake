# Packages: on Linux a .tar.gz of the whole install and two .deb, `ombriva` (the command line, which needs no
# display, with the name lists) and `ombriva-desktop` (the windows); a zip with the Qt runtime on Windows, a
# drag-and-drop image of the bundles on macOS.
set(CPACK_PACKAGE_NAME "ombriva")
set(CPACK_PACKAGE_VENDOR "The OMBRIVA developers")
set(CPACK_PACKAGE_CONTACT "The OMBRIVA developers <dev@ombriva.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)

if(WIN32 OR APPLE)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Video downloader, random name lists and public address lookup")
endif()
if(WIN32)
  set(CPACK_GENERATOR "ZIP")
elseif(APPLE)
  set(CPACK_GENERATOR "DragNDrop")
else()
  # Each .deb has a description of its own, whose first line is the synopsis; an empty summary keeps CPack from
  # putting the project's in front of it.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL cli desktop)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SOURCE "ombriva")
  set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
  # The libraries each program links, found by dpkg-shlibdeps: the runtime packages, never the -dev ones.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The windows draw the name lists that the command line's package carries: one owner for each file.
  set(CPACK_COMPONENT_DESKTOP_DEPENDS cli)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

  set(CPACK_DEBIAN_CLI_PACKAGE_NAME "ombriva")
  set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS "ca-certificates")
  set(CPACK_DEBIAN_CLI_DESCRIPTION
"video downloader, random name lists and address lookup on the command line
The ombriva command runs each of three small tools from a terminal, a script
or a scheduled job, with no display:
 * feedgrab saves every video of a Kuaishou profile, page by page, into
   Downloads/<author>/;
 * rollcall writes random full names, drawn by frequency from the U.S. Census
   1990 name lists;
 * addrlens shows the machine's public IP address and its geolocation.

This package also holds the Census 1990 name lists, which the windows of
ombriva-desktop draw from too, a manual page, and completions for bash, zsh
and fish.")

  set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME "ombriva-desktop")
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core")
  set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
"video downloader, random name lists and address lookup in small windows
Three small desktop tools, each with one window titled OMBRIVA and an entry in
the desktop's application menu:
 * feedgrab downloads every video of a Kuaishou profile into
   Downloads/<author>/, with an activity log, Stop and Open Path;
 * rollcall writes a chosen number of random male full names to Name.txt,
   drawn by frequency from the U.S. Census 1990 name lists;
 * addrlens shows the machine's public IP address and ten lines of its
   geolocation.

The same tools without a display are in the package ombriva, which this
package depends on for the name lists.")
endif()
# The packages' files and archive headers carry the time of the newest changelog entry rather than the time of
# packing, so that two builds of the same sources give the same bytes (unless the environment sets its own).
ombriva_release_epoch(_release_epoch)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackReleaseTime.cmake")
file(CONFIGURE OUTPUT "${CPACK_PROJECT_CONFIG_FILE}" CONTENT "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} @_release_epoch@)
endif()
" @ONLY)
include(CPack)
