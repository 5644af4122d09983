# Provides the three Census 1990 name-frequency lists that rosterpick draws from.
#
# census_lists_provide(CHECKSUMS <file> DESTINATION <folder> OUT_VAR <var>)
# Takes the lists from the folder in the cache variable ROSTERPICK_LIST_DIR (by default ../shared/census1990
# beside the checkout, when it exists) or, when the variable is empty, downloads them from the Census Bureau.
# Either way each list must match its SHA-256 in <file> ("<hash>  <name>" lines); a list missing or wrong stops
# the configure step. The checked lists are copied into <folder>; <var> receives their paths there.

set(CENSUS_LISTS_URL "https://www2.census.gov/topics/genealogy/1990surnames" CACHE STRING
  "Where the Census 1990 name lists are downloaded from when ROSTERPICK_LIST_DIR is empty")

# Fails the configure step unless <file> exists and has the SHA-256 <hash>.
function(census_check_list file hash)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "Name list ${file} is missing. Set ROSTERPICK_LIST_DIR to a folder that holds "
      "dist.male.first, dist.female.first and dist.all.last, or to an empty value to download them.")
  endif()
  file(SHA256 "${file}" actual)
  if(NOT actual STREQUAL hash)
    message(FATAL_ERROR "Name list ${file} has SHA-256 ${actual}, expected ${hash}. Set ROSTERPICK_LIST_DIR "
      "to a folder that holds the unchanged Census 1990 lists, or to an empty value to download them.")
  endif()
endfunction()

function(census_lists_provide)
  cmake_parse_arguments(ARG "" "CHECKSUMS;DESTINATION;OUT_VAR" "" ${ARGN})
  set(default_dir "${PROJECT_SOURCE_DIR}/../shared/census1990")
  cmake_path(NORMAL_PATH default_dir)
  if(NOT EXISTS "${default_dir}")
    set(default_dir "")
  endif()
  set(ROSTERPICK_LIST_DIR "${default_dir}" CACHE PATH
    "Folder with the Census 1990 name lists (dist.male.first, dist.female.first, dist.all.last); empty to download them")

  file(STRINGS "${ARG_CHECKSUMS}" lines REGEX "^[0-9a-f]+  [^ ]+$")
  set(copies "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^([0-9a-f]+)  ([^ ]+)$" "\\1" hash "${line}")
    string(REGEX REPLACE "^([0-9a-f]+)  ([^ ]+)$" "\\2" name "${line}")
    if(NOT ROSTERPICK_LIST_DIR STREQUAL "")
      set(source "${ROSTERPICK_LIST_DIR}/${name}")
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
        message(STATUS "Downloading ${CENSUS_LISTS_URL}/${name}")
        file(DOWNLOAD "${CENSUS_LISTS_URL}/${name}" "${source}" EXPECTED_HASH SHA256=${hash} TLS_VERIFY ON
          STATUS status)
        list(GET status 0 code)
        if(NOT code EQUAL 0)
          list(GET status 1 text)
          file(REMOVE "${source}")
          message(FATAL_ERROR "Downloading ${name} from ${CENSUS_LISTS_URL} failed: ${text}. Set "
            "ROSTERPICK_LIST_DIR to a folder that holds the Census 1990 name lists.")
        endif()
      endif()
    endif()
    census_check_list("${source}" "${hash}")
    configure_file("${source}" "${ARG_DESTINATION}/${name}" COPYONLY)
    list(APPEND copies "${ARG_DESTINATION}/${name}")
  endforeach()
  list(LENGTH copies count)
  if(NOT count EQUAL 3)
    message(FATAL_ERROR "${ARG_CHECKSUMS} must list the three name lists, found ${count}.")
  endif()
  set(${ARG_OUT_VAR} "${copies}" PARENT_SCOPE)
endfunction()
