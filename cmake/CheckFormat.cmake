# Fails when a C++ source of the project differs from what clang-format makes of it.
# cmake -DCLANG_FORMAT=<exe> -DSOURCE_DIR=<dir> -DBINARY_DIR=<dir> -P CheckFormat.cmake
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/ProjectSources.cmake")
ombriva_project_sources(sources "${SOURCE_DIR}" "${BINARY_DIR}" "*.cpp" "*.h")
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${sources}
  WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Sources differ from .clang-format; run: clang-format -i <files>")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources formatted")
