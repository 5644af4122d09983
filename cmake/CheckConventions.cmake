# Fails where the project's sources or build files break the conventions of CONTRIBUTING.md that a script can see:
# - every header begins with #pragma once, a blank line and a comment that says what the file is for;
# - every configure preset inherits the hidden preset "base", which makes warnings errors;
# - tests are registered only through ombriva_add_gtest (cmake/OmbrivaTesting.cmake);
# - git tracks no file under Downloads/, where the tools save what they fetch.
# cmake -DSOURCE_DIR=<dir> -DBINARY_DIR=<dir> -P CheckConventions.cmake
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/ProjectSources.cmake")
set(broken)

ombriva_project_sources(headers "${SOURCE_DIR}" "${BINARY_DIR}" "*.h")
foreach(header IN LISTS headers)
  file(READ "${SOURCE_DIR}/${header}" text LIMIT 4096)
  if(NOT text MATCHES "^#pragma once\r?\n\r?\n//")
    list(APPEND broken "${header}: does not begin with #pragma once, a blank line and its opening comment")
  endif()
endforeach()

file(READ "${SOURCE_DIR}/CMakePresets.json" presets)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" configurePresets ${i} name)
  if(name STREQUAL "base")
    string(JSON werror ERROR_VARIABLE no_werror GET "${presets}" configurePresets ${i} cacheVariables OMBRIVA_WERROR)
    if(NOT werror STREQUAL "ON")
      list(APPEND broken "CMakePresets.json: the preset base does not set OMBRIVA_WERROR to ON")
    endif()
    continue()
  endif()
  string(JSON inherits ERROR_VARIABLE no_inherits GET "${presets}" configurePresets ${i} inherits)
  if(NOT inherits STREQUAL "base" AND NOT inherits MATCHES "\"base\"")
    list(APPEND broken "CMakePresets.json: the configure preset ${name} does not inherit base")
  endif()
  string(JSON werror ERROR_VARIABLE no_werror GET "${presets}" configurePresets ${i} cacheVariables OMBRIVA_WERROR)
  # Found and anything but ON: string(JSON) leaves the error variable NOTFOUND when the key is there.
  if(NOT no_werror AND NOT werror STREQUAL "ON")
    list(APPEND broken "CMakePresets.json: the configure preset ${name} turns OMBRIVA_WERROR off")
  endif()
endforeach()

ombriva_project_sources(build_files "${SOURCE_DIR}" "${BINARY_DIR}" "CMakeLists.txt" "*.cmake")
list(APPEND build_files CMakeLists.txt)
foreach(build_file IN LISTS build_files)
  if(build_file STREQUAL "cmake/OmbrivaTesting.cmake" OR build_file STREQUAL "cmake/CheckConventions.cmake")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${build_file}" registering REGEX "^[ \t]*(gtest_discover_tests|gtest_add_tests)[ \t]*\\(")
  if(registering)
    list(APPEND broken "${build_file}: registers tests itself; use ombriva_add_gtest")
  endif()
endforeach()

find_program(GIT git)
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" ls-files -- Downloads RESULT_VARIABLE status
                  OUTPUT_VARIABLE downloads ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND NOT downloads STREQUAL "")
    string(REPLACE "\n" ", " downloads "${downloads}")
    list(APPEND broken "${downloads}: tracked under Downloads/, where only a run of the tools writes")
  endif()
endif()

if(broken)
  list(JOIN broken "\n" text)
  message(FATAL_ERROR "${text}")
endif()
list(LENGTH headers count)
message(STATUS "${count} headers, the presets and the test registrations follow the conventions")
