# Installs the build tree into a scratch prefix and checks that every program and list lands where
# the programs look for them. cmake -DBUILD_DIR=<dir> -DPREFIX=<dir> -P CheckInstall.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file bin/feedgrab bin/rollcall bin/addrlens bin/ombriva
    bin/rosterpick/dist.male.first bin/rosterpick/dist.female.first bin/rosterpick/dist.all.last)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "${file} is not installed")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
