# Provides the three Census 1990 name-frequency lists that rosterpick draws from.
#
# census_lists_provide(CHECKSUMS <file> DESTINATION <folder> OUT_VAR <var>)
# Looks for the lists afresh on every configure, in this order: the folder in the cache variable
# ROSTERPICK_LIST_DIR, the folder in the environment variable of that name, ../shared/census1990 beside the
# checkout, the lists this build tree downloaded before; else downloads them from the Census Bureau. Each list
# must match its SHA-256 in <file> ("<hash>  <name>" lines): a folder that was named but lacks a list, or a list
# that differs, stops the configure step. The checked lists are copied into <folder>; <var> receives their paths
# there. Lists that cannot be had stop the configure step when the tests are built (they draw from them);
# otherwise a warning says how to get them, <var> is empty and only rollcall's runs are without them. Either
# way the build tree's file census-lists-missing.txt then says why in one line, for the scripts to repeat as
# their last (it is removed once the lists are there).

set(CENSUS_LISTS_URL "https://www2.census.gov/topics/genealogy/1990surnames" CACHE STRING
  "Where the Census 1990 name lists are downloaded from when no folder holds them")
set(ROSTERPICK_LIST_DIR "" CACHE PATH
  "Folder with the Census 1990 name lists (dist.male.first, dist.female.first, dist.all.last); empty: the \
environment's ROSTERPICK_LIST_DIR, else ../shared/census1990 beside the checkout, else a download")

set(CENSUS_LISTS_MISSING "${CMAKE_BINARY_DIR}/census-lists-missing.txt")

# Fails the configure step unless <file> exists and has the SHA-256 <hash>.
function(census_check_list file hash)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    file(WRITE "${CENSUS_LISTS_MISSING}" "${file} is missing\n")
    message(FATAL_ERROR "Name list ${file} is missing. Set ROSTERPICK_LIST_DIR to a folder that holds "
      "dist.male.first, dist.female.first and dist.all.last, or to an empty value to download them.")
  endif()
  file(SHA256 "${file}" actual)
  if(NOT actual STREQUAL hash)
    file(WRITE "${CENSUS_LISTS_MISSING}" "${file} is not the Census Bureau's list (another SHA-256)\n")
    message(FATAL_ERROR "Name list ${file} has SHA-256 ${actual}, expected ${hash}. Set ROSTERPICK_LIST_DIR "
      "to a folder that holds the unchanged Census 1990 lists, or to an empty value to download them.")
  endif()
endfunction()

function(census_lists_provide)
  cmake_parse_arguments(ARG "" "CHECKSUMS;DESTINATION;OUT_VAR" "" ${ARGN})
  file(STRINGS "${ARG_CHECKSUMS}" lines REGEX "^[0-9a-f]+  [^ ]+$")
  list(LENGTH lines count)
  if(NOT count EQUAL 3)
    message(FATAL_ERROR "${ARG_CHECKSUMS} must list the three name lists, found ${count}.")
  endif()
  # Names in reverse order put dist.male.first, the smallest, first: it alone tells whether the Census Bureau
  # can be reached.
  set(entries "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^([0-9a-f]+)  ([^ ]+)$" "\\2 \\1" entry "${line}")
    list(APPEND entries "${entry}")
  endforeach()
  list(SORT entries ORDER DESCENDING)
  set(urls "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE " .*$" "" name "${entry}")
    string(APPEND urls "\n    ${CENSUS_LISTS_URL}/${name}")
  endforeach()

  set(folder "${ROSTERPICK_LIST_DIR}")
  if(folder STREQUAL "")
    set(folder "$ENV{ROSTERPICK_LIST_DIR}")
  endif()
  if(folder STREQUAL "")
    set(shared "${PROJECT_SOURCE_DIR}/../shared/census1990")
    cmake_path(NORMAL_PATH shared)
    if(EXISTS "${shared}")
      set(folder "${shared}")
    endif()
  endif()

  set(sources "")
  set(failure "")
  set(names "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^([^ ]+) ([0-9a-f]+)$" "\\1" name "${entry}")
    string(REGEX REPLACE "^([^ ]+) ([0-9a-f]+)$" "\\2" hash "${entry}")
    if(NOT folder STREQUAL "")
      set(source "${folder}/${name}")
    else()
      set(source "${CMAKE_BINARY_DIR}/census1990/${name}")
      set(have_it FALSE)
      if(EXISTS "${source}")
        file(SHA256 "${source}" actual)
        if(actual STREQUAL hash)
          set(have_it TRUE)
        endif()
      endif()
      if(NOT have_it)
        # A machine without network fails within seconds rather than after the system's connect time-out;
        # once one list has come, the others need only not stall.
        if(sources STREQUAL "")
          set(wait TIMEOUT 15)
        else()
          set(wait INACTIVITY_TIMEOUT 30)
        endif()
        message(STATUS "Downloading ${CENSUS_LISTS_URL}/${name}")
        file(DOWNLOAD "${CENSUS_LISTS_URL}/${name}" "${source}" TLS_VERIFY ON
          ${wait} STATUS status)
        list(GET status 0 code)
        if(NOT code EQUAL 0)
          list(GET status 1 text)
          string(REPLACE "\"" "" text "${text}")
          file(REMOVE "${source}")
          set(failure "downloading ${CENSUS_LISTS_URL}/${name} failed: ${text}")
          break()
        endif()
      endif()
    endif()
    census_check_list("${source}" "${hash}")
    list(APPEND sources "${source}")
    list(APPEND names "${name}")
  endforeach()

  if(NOT failure STREQUAL "")
    file(WRITE "${CENSUS_LISTS_MISSING}" "${failure}\n")
    set(advice "The Census 1990 name lists that rollcall draws from are not here (${failure}). They come \
from the United States Census Bureau:${urls}\n\
Put the three files into one folder (../shared/census1990 beside the checkout is found by itself), then \
configure again with it, for example\n\
    ROSTERPICK_LIST_DIR=/path/to/lists bash scripts/start.sh ombriva rollcall 5\n\
    cmake --preset release -DROSTERPICK_LIST_DIR=/path/to/lists\n\
or configure again once this machine reaches the Census Bureau.")
    if(OMBRIVA_BUILD_TESTS)
      message(FATAL_ERROR "${advice}\nThe tests draw from the lists; -DOMBRIVA_BUILD_TESTS=OFF "
        "-DOMBRIVA_BUILD_BENCH=OFF builds the programs without them.")
    endif()
    message(WARNING "${advice}\nUntil then everything builds, feedgrab and addrlens run, 'ombriva rollcall' "
      "says which list is missing and the rollcall window writes no Name.txt.")
    set(${ARG_OUT_VAR} "" PARENT_SCOPE)
    return()
  endif()

  file(REMOVE "${CENSUS_LISTS_MISSING}")
  set(copies "")
  foreach(source name IN ZIP_LISTS sources names)
    configure_file("${source}" "${ARG_DESTINATION}/${name}" COPYONLY)
    list(APPEND copies "${ARG_DESTINATION}/${name}")
  endforeach()
  set(${ARG_OUT_VAR} "${copies}" PARENT_SCOPE)
endfunction()
