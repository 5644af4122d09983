# Installs the build tree into a scratch prefix, checks that every file lands where it belongs, and runs the
# installed command line there, which must find its lists under share/ombriva without a folder beside it.
# cmake -DBUILD_DIR=<dir> -DPREFIX=<dir> -P CheckInstall.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(files bin/ombriva
  share/ombriva/rosterpick/dist.male.first share/ombriva/rosterpick/dist.female.first
  share/ombriva/rosterpick/dist.all.last
  share/man/man1/ombriva.1.gz share/bash-completion/completions/ombriva share/zsh/vendor-completions/_ombriva
  share/fish/vendor_completions.d/ombriva.fish share/doc/ombriva/copyright share/doc/ombriva/changelog.gz
  share/doc/ombriva-desktop/copyright share/doc/ombriva-desktop/changelog.gz)
foreach(tool feedgrab rollcall addrlens)
  list(APPEND files bin/${tool} share/man/man1/${tool}.1.gz share/applications/invalid.ombriva.${tool}.desktop
    share/metainfo/invalid.ombriva.${tool}.metainfo.xml share/icons/hicolor/scalable/apps/invalid.ombriva.${tool}.svg
    share/icons/hicolor/128x128/apps/invalid.ombriva.${tool}.png)
endforeach()
foreach(file IN LISTS files)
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
