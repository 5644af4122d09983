# Fails when a C++ source of the project differs from what clang-format makes of it.
# cmake -DCLANG_FORMAT=<exe> -DSOURCE_DIR=<dir> -P CheckFormat.cmake
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/httpsession/*.cpp" "${SOURCE_DIR}/httpsession/*.h"
  "${SOURCE_DIR}/feedgrab/*.cpp" "${SOURCE_DIR}/feedgrab/*.h"
  "${SOURCE_DIR}/rollcall/*.cpp" "${SOURCE_DIR}/rollcall/*.h"
  "${SOURCE_DIR}/addrlens/*.cpp" "${SOURCE_DIR}/addrlens/*.h"
  "${SOURCE_DIR}/packaging/*.cpp" "${SOURCE_DIR}/packaging/*.h"
  "${SOURCE_DIR}/desktop/*.cpp" "${SOURCE_DIR}/desktop/*.h"
  "${SOURCE_DIR}/tests/*.cpp" "${SOURCE_DIR}/tests/*.h"
  "${SOURCE_DIR}/bench/*.cpp" "${SOURCE_DIR}/bench/*.h"
  "${SOURCE_DIR}/fuzz/*.cpp" "${SOURCE_DIR}/fuzz/*.h")
list(SORT sources)
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${sources}
  WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Sources differ from .clang-format; run: clang-format -i <files>")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources formatted")
