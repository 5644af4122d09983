# Where the build finds the Census lists, on a small project that includes cmake/CensusLists.cmake, with three
# lists of its own and a download address that answers at once with a failure (a file that is not there).
# cmake -DMODULE_DIR=<cmake/> -DWORK=<scratch> -P check_census_lists.cmake

cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
set(checkout "${WORK}/checkout")
set(lists "${WORK}/lists")
set(shared "${WORK}/shared/census1990")
file(MAKE_DIRECTORY "${checkout}" "${lists}")
set(sums "")
foreach(name dist.all.last dist.female.first dist.male.first)
  file(WRITE "${lists}/${name}" "${name} 1.000 1.000 1\n")
  file(SHA256 "${lists}/${name}" hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${checkout}/lists.sha256" "${sums}")
file(WRITE "${checkout}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(census_check NONE)
list(APPEND CMAKE_MODULE_PATH \"${MODULE_DIR}\")
include(CensusLists)
census_lists_provide(CHECKSUMS \"\${CMAKE_CURRENT_SOURCE_DIR}/lists.sha256\" DESTINATION \"\${CMAKE_BINARY_DIR}/out\"
  OUT_VAR files)
file(WRITE \"\${CMAKE_BINARY_DIR}/files.txt\" \"\${files}\")
")
set(nowhere "file://${WORK}/nowhere")

# configure(<tree> <expect: ok|fails> <env> <args>...): configures <tree> of the checkout; `output` receives
# what it printed and `files` the list paths the project was given.
function(configure tree expect environment)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=ROSTERPICK_LIST_DIR ${environment}
    ${CMAKE_COMMAND} -S "${checkout}" -B "${WORK}/${tree}" ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect STREQUAL "ok" AND NOT result EQUAL 0)
    message(FATAL_ERROR "configuring ${tree} failed:\n${out}${err}")
  elseif(expect STREQUAL "fails" AND result EQUAL 0)
    message(FATAL_ERROR "configuring ${tree} succeeded:\n${out}${err}")
  endif()
  set(files "")
  if(EXISTS "${WORK}/${tree}/files.txt")
    file(READ "${WORK}/${tree}/files.txt" files)
  endif()
  set(output "${out}${err}" PARENT_SCOPE)
  set(files "${files}" PARENT_SCOPE)
endfunction()

function(expect_in text what)
  string(FIND "${text}" "${what}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected '${what}' in:\n${text}")
  endif()
endfunction()

# The one line that the scripts repeat last: why the tree has no lists, or no such file once it has them.
function(expect_missing tree what)
  set(marker "${WORK}/${tree}/census-lists-missing.txt")
  if(what STREQUAL "")
    if(EXISTS "${marker}")
      message(FATAL_ERROR "${tree}: ${marker} is left with lists there")
    endif()
    return()
  endif()
  if(NOT EXISTS "${marker}")
    message(FATAL_ERROR "${tree}: no ${marker}")
  endif()
  file(READ "${marker}" why)
  expect_in("${why}" "${what}")
endfunction()

function(expect_lists tree)
  foreach(name dist.all.last dist.female.first dist.male.first)
    expect_in("${files}" "${WORK}/${tree}/out/${name}")
    if(NOT EXISTS "${WORK}/${tree}/out/${name}")
      message(FATAL_ERROR "${tree}: ${name} was not copied")
    endif()
  endforeach()
endfunction()

# Without lists and without tests: a warning that says where they come from and what to run next, no lists.
configure(bare ok "" -DOMBRIVA_BUILD_TESTS=OFF "-DCENSUS_LISTS_URL=${nowhere}")
expect_in("${output}" "CMake Warning")
foreach(name dist.all.last dist.female.first dist.male.first)
  expect_in("${output}" "${nowhere}/${name}")
endforeach()
expect_in("${output}" "ROSTERPICK_LIST_DIR=/path/to/lists bash scripts/start.sh")
if(NOT files STREQUAL "")
  message(FATAL_ERROR "bare: lists given without any: ${files}")
endif()
expect_missing(bare "downloading ${nowhere}/dist.male.first failed")

# The same tree, configured again once the lists lie beside the checkout, takes them: nothing was cached.
file(COPY "${lists}/" DESTINATION "${shared}")
configure(bare ok "")
expect_lists(bare)
expect_missing(bare "")
file(REMOVE_RECURSE "${WORK}/shared")

# The folder in the environment, then the same tree without it again.
configure(from_environment ok "ROSTERPICK_LIST_DIR=${lists}" -DOMBRIVA_BUILD_TESTS=OFF
  "-DCENSUS_LISTS_URL=${nowhere}")
expect_lists(from_environment)

# Downloaded, and checked.
configure(downloaded ok "" -DOMBRIVA_BUILD_TESTS=OFF "-DCENSUS_LISTS_URL=file://${lists}")
expect_lists(downloaded)

# A build with tests cannot do without them.
configure(with_tests fails "" -DOMBRIVA_BUILD_TESTS=ON "-DCENSUS_LISTS_URL=${nowhere}")
expect_in("${output}" "-DOMBRIVA_BUILD_TESTS=OFF")
expect_missing(with_tests "downloading ${nowhere}/dist.male.first failed")

# A named folder whose list differs stops the configure step, tests or not.
file(COPY "${lists}/" DESTINATION "${WORK}/changed")
file(APPEND "${WORK}/changed/dist.male.first" "EXTRA 0.001 1.001 2\n")
configure(changed fails "" -DOMBRIVA_BUILD_TESTS=OFF "-DROSTERPICK_LIST_DIR=${WORK}/changed")
expect_in("${output}" "changed/dist.male.first")
expect_in("${output}" "has SHA-256")
expect_missing(changed "changed/dist.male.first is not the Census Bureau's list")

# So does a named folder without them.
file(MAKE_DIRECTORY "${WORK}/empty")
configure(empty fails "" -DOMBRIVA_BUILD_TESTS=OFF "-DROSTERPICK_LIST_DIR=${WORK}/empty")
expect_missing(empty "empty/dist.male.first is missing")
