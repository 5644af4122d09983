# Installs the build tree into a scratch prefix, checks that every file lands where it belongs, and runs the
# installed command line there, which must find its lists under share/ombriva without a folder beside it.
# cmake -DBUILD_DIR=<dir> -DPREFIX=<dir> -P CheckInstall.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file bin/feedgrab bin/rollcall bin/addrlens bin/ombriva
    share/ombriva/rosterpick/dist.male.first share/ombriva/rosterpick/dist.female.first
    share/ombriva/rosterpick/dist.all.last)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "${file} is not installed")
  endif()
endforeach()
if(EXISTS "${PREFIX}/bin/rosterpick")
  message(FATAL_ERROR "bin/rosterpick is installed; the lists belong under share/ombriva/rosterpick")
endif()

execute_process(COMMAND "${PREFIX}/bin/ombriva" rollcall 3 --seed 1 WORKING_DIRECTORY "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_VARIABLE names ERROR_VARIABLE errors)
string(REGEX MATCHALL "[^\n]+\n" lines "${names}")
list(LENGTH lines count)
if(NOT result EQUAL 0 OR NOT count EQUAL 3)
  message(FATAL_ERROR "the installed ombriva rollcall ended with ${result} and wrote ${count} lines: ${errors}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
