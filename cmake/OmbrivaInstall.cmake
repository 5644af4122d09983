# The install layout has two components, one Debian package each: `cli` (ombriva, the name lists, its manual
# and completions) and `desktop` (the three windows with their desktop entries, icons and manuals).

# ombriva_deploy_qt(<target> <component>): on Windows and macOS, puts the Qt runtime beside the installed program
# (windeployqt or macdeployqt, through Qt's deploy script). Linux uses the system's Qt packages.
function(ombriva_deploy_qt target component)
  if(WIN32 OR APPLE)
    qt_generate_deploy_app_script(TARGET ${target} OUTPUT_SCRIPT _deploy NO_UNSUPPORTED_PLATFORM_ERROR)
    install(SCRIPT "${_deploy}" COMPONENT ${component})
  endif()
endfunction()

# ombriva_install_tool(<target> [CONSOLE]): installs a program into bin/ and deploys its runtime where
# needed. A CONSOLE program keeps its terminal on Windows and is no bundle on macOS; it belongs to the `cli`
# component, a window to `desktop`.
function(ombriva_install_tool target)
  cmake_parse_arguments(ARG "CONSOLE" "" "" ${ARGN})
  if(ARG_CONSOLE)
    set(component cli)
  else()
    set(component desktop)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON MACOSX_BUNDLE ON)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component}
    BUNDLE DESTINATION . COMPONENT ${component})
  ombriva_deploy_qt(${target} ${component})
endfunction()

# ombriva_gzip(<input> <output>): <output> is <input> compressed as Debian wants manuals and changelogs:
# the best compression, and no name or time stamp inside (gzip -9n), so that two builds make the same bytes.
function(ombriva_gzip input output)
  find_program(OMBRIVA_GZIP gzip REQUIRED)
  # gzip replaces the file it compresses: it works on a copy in a scratch folder.
  get_filename_component(name "${output}" NAME)
  string(REGEX REPLACE "\\.gz$" "" plain "${name}")
  set(scratch "${CMAKE_CURRENT_BINARY_DIR}/gzip-scratch")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${scratch}"
    COMMAND ${CMAKE_COMMAND} -E copy "${input}" "${scratch}/${plain}"
    COMMAND "${OMBRIVA_GZIP}" -9nf "${scratch}/${plain}"
    COMMAND ${CMAKE_COMMAND} -E rename "${scratch}/${plain}.gz" "${output}"
    DEPENDS "${input}" VERBATIM)
endfunction()

# ombriva_release_date(<var>): the date of the newest entry of packaging/changelog, as YYYY-MM-DD; that entry
# must be of the version being built.
function(ombriva_release_date var)
  set(changelog "${PROJECT_SOURCE_DIR}/packaging/changelog")
  file(STRINGS "${changelog}" top LIMIT_COUNT 1)
  string(REPLACE "." "\\." version "${PROJECT_VERSION}")
  if(NOT top MATCHES "^ombriva \\(${version}\\) ")
    message(FATAL_ERROR "packaging/changelog begins with '${top}': its newest entry must be of version "
      "${PROJECT_VERSION}")
  endif()
  file(STRINGS "${changelog}" signature REGEX "^ -- " LIMIT_COUNT 1)
  if(NOT signature MATCHES ", ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "packaging/changelog: no date in '${signature}'")
  endif()
  set(day "${CMAKE_MATCH_1}")
  set(year "${CMAKE_MATCH_3}")
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months "${CMAKE_MATCH_2}" month)
  math(EXPR month "${month} + 1")
  if(month EQUAL 0)
    message(FATAL_ERROR "packaging/changelog: no month in '${signature}'")
  endif()
  string(LENGTH "${day}" length)
  if(length EQUAL 1)
    set(day "0${day}")
  endif()
  if(month LESS 10)
    set(month "0${month}")
  endif()
  set(${var} "${year}-${month}-${day}" PARENT_SCOPE)
endfunction()

# ombriva_release_epoch(<var>): the time of the newest entry of packaging/changelog ("Mon, 21 Dec 2026
# 12:00:00 +0000"), in seconds since 1970, for SOURCE_DATE_EPOCH.
function(ombriva_release_epoch var)
  file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" signature REGEX "^ -- " LIMIT_COUNT 1)
  if(NOT signature MATCHES ", ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "packaging/changelog: no date and time in '${signature}'")
  endif()
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months "${CMAKE_MATCH_2}" month)
  if(month EQUAL -1)
    message(FATAL_ERROR "packaging/changelog: no month in '${signature}'")
  endif()
  # Days from 1970-01-01 to the date, in the proleptic Gregorian calendar (a year taken to begin in March).
  math(EXPR month "${month} + 1")
  set(year "${CMAKE_MATCH_3}")
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR shifted "${month} + 9")
  else()
    math(EXPR shifted "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${shifted} + 2) / 5 + ${CMAKE_MATCH_1} - 1")
  math(EXPR days "${era} * 146097 + ${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year} - 719468")
  math(EXPR offset "(${CMAKE_MATCH_8} * 60 + ${CMAKE_MATCH_9}) * 60")
  if(CMAKE_MATCH_7 STREQUAL "-")
    math(EXPR offset "-${offset}")
  endif()
  math(EXPR epoch "${days} * 86400 + ${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6} - ${offset}")
  set(${var} "${epoch}" PARENT_SCOPE)
endfunction()
