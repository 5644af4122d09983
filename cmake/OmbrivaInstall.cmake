# ombriva_deploy_qt(<target>): on Windows and macOS, puts the Qt runtime beside the installed program
# (windeployqt or macdeployqt, through Qt's deploy script). Linux uses the system's Qt packages.
function(ombriva_deploy_qt target)
  if(WIN32 OR APPLE)
    qt_generate_deploy_app_script(TARGET ${target} OUTPUT_SCRIPT _deploy NO_UNSUPPORTED_PLATFORM_ERROR)
    install(SCRIPT "${_deploy}")
  endif()
endfunction()

# ombriva_install_tool(<target> [CONSOLE]): installs a program into bin/ and deploys its runtime where
# needed. A CONSOLE program keeps its terminal on Windows and is no bundle on macOS.
function(ombriva_install_tool target)
  cmake_parse_arguments(ARG "CONSOLE" "" "" ${ARGN})
  if(NOT ARG_CONSOLE)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON MACOSX_BUNDLE ON)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} BUNDLE DESTINATION .)
  ombriva_deploy_qt(${target})
endfunction()
