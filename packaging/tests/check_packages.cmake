# Builds the packages of a build tree into a scratch folder and checks them.
# cmake -DMODE=<mode> -DBUILD_DIR=<dir> -DOUT=<scratch> -DVERSION=<version> -P check_packages.cmake
#   build     cpack makes the .deb packages and the .tar.gz in OUT
#   lintian   lintian finds no error and no warning in either .deb (its other tags are shown)
#   contents  each file is in the package it belongs to and in no other, the dependencies are right, and
#             appstreamcli accepts the desktop package's tree; OUT/<package>.contents lists each package
#   tarball   the unpacked .tar.gz runs: ombriva finds its lists under share/ombriva
#   reproducible  cpack makes both .deb again, in OUT/again, byte for byte the same (their times are the
#             changelog's, not the packing's)

cmake_minimum_required(VERSION 3.25)
function(run_or_fail what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(require_program var name package)
  find_program(${var} NAMES ${name})
  if(NOT ${var})
    message(FATAL_ERROR "${name} not found: install the Debian package ${package} (scripts/setup.sh does)")
  endif()
endfunction()

function(package_file var name)
  require_program(dpkg dpkg dpkg)
  execute_process(COMMAND "${dpkg}" --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(file "${OUT}/${name}_${VERSION}_${arch}.deb")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} was not made")
  endif()
  set(${var} "${file}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "build")
  file(REMOVE_RECURSE "${OUT}")
  file(MAKE_DIRECTORY "${OUT}")
  require_program(shlibdeps dpkg-shlibdeps dpkg-dev)
  # CPackConfig.cmake names both generators, DEB and TGZ.
  run_or_fail("cpack" "${CMAKE_CPACK_COMMAND}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT}")

elseif(MODE STREQUAL "lintian")
  require_program(lintian lintian lintian)
  package_file(cli ombriva)
  package_file(desktop ombriva-desktop)
  execute_process(COMMAND "${lintian}" --display-info --tag-display-limit 0 --fail-on error,warning
    "${cli}" "${desktop}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "lintian found errors or warnings (${result}):\n${out}${err}")
  endif()

elseif(MODE STREQUAL "contents")
  require_program(dpkg_deb dpkg-deb dpkg)
  set(expected_ombriva
    usr/bin/ombriva
    usr/share/ombriva/rosterpick/dist.male.first
    usr/share/ombriva/rosterpick/dist.female.first
    usr/share/ombriva/rosterpick/dist.all.last
    usr/share/man/man1/ombriva.1.gz
    usr/share/bash-completion/completions/ombriva
    usr/share/zsh/vendor-completions/_ombriva
    usr/share/fish/vendor_completions.d/ombriva.fish
    usr/share/doc/ombriva/copyright
    usr/share/doc/ombriva/changelog.gz)
  set(expected_ombriva-desktop
    usr/share/doc/ombriva-desktop/copyright
    usr/share/doc/ombriva-desktop/changelog.gz)
  foreach(tool feedgrab rollcall addrlens)
    set(id "invalid.ombriva.${tool}")
    list(APPEND expected_ombriva-desktop
      usr/bin/${tool}
      usr/share/man/man1/${tool}.1.gz
      usr/share/applications/${id}.desktop
      usr/share/metainfo/${id}.metainfo.xml
      usr/share/icons/hicolor/scalable/apps/${id}.svg
      usr/share/icons/hicolor/48x48/apps/${id}.png
      usr/share/icons/hicolor/256x256/apps/${id}.png)
  endforeach()

  set(owned "")
  foreach(name ombriva ombriva-desktop)
    package_file(deb ${name})
    run_or_fail("dpkg-deb -c ${deb}" "${dpkg_deb}" -c "${deb}")
    file(WRITE "${OUT}/${name}.contents" "${output}")
    string(REGEX MATCHALL "\\./[^\n]*[^/\n]\n" paths "${output}")
    set(files "")
    foreach(path IN LISTS paths)
      string(REGEX REPLACE "^\\./(.*)\n$" "\\1" path "${path}")
      string(REGEX REPLACE " -> .*$" "" path "${path}")
      list(APPEND files "${path}")
      if(path IN_LIST owned)
        message(FATAL_ERROR "${path} is in both packages")
      endif()
      if(path MATCHES "^usr/bin/.+/")
        message(FATAL_ERROR "${name} has a folder under /usr/bin: ${path}")
      endif()
    endforeach()
    list(APPEND owned ${files})
    foreach(path IN LISTS expected_${name})
      if(NOT path IN_LIST files)
        message(FATAL_ERROR "${name} lacks /${path}; it holds:\n${output}")
      endif()
    endforeach()
    run_or_fail("dpkg-deb -f ${deb} Depends" "${dpkg_deb}" -f "${deb}" Depends)
    set(depends_${name} "${output}")
  endforeach()

  # A manual page's SEE ALSO names only pages that its own package, or one it depends on, installs.
  require_program(gzip gzip gzip)
  set(pages_of_ombriva "")
  set(pages_of_ombriva-desktop "")
  foreach(name ombriva ombriva-desktop)
    package_file(deb ${name})
    file(REMOVE_RECURSE "${OUT}/${name}.pages")
    run_or_fail("dpkg-deb -x ${deb}" "${dpkg_deb}" -x "${deb}" "${OUT}/${name}.pages")
    file(GLOB pages "${OUT}/${name}.pages/usr/share/man/man1/*.1.gz")
    foreach(page IN LISTS pages)
      get_filename_component(page_name "${page}" NAME)
      string(REGEX REPLACE "\\.1\\.gz$" "" page_name "${page_name}")
      list(APPEND pages_of_${name} "${page_name}")
    endforeach()
  endforeach()
  set(reachable_ombriva ${pages_of_ombriva})
  set(reachable_ombriva-desktop ${pages_of_ombriva-desktop} ${pages_of_ombriva})
  foreach(name ombriva ombriva-desktop)
    foreach(page_name IN LISTS pages_of_${name})
      run_or_fail("gzip -dc ${page_name}.1.gz" "${gzip}" -dc "${OUT}/${name}.pages/usr/share/man/man1/${page_name}.1.gz")
      string(FIND "${output}" ".SH \"SEE ALSO\"" see_also)
      if(see_also EQUAL -1)
        continue()
      endif()
      string(SUBSTRING "${output}" ${see_also} -1 see_also_text)
      string(REGEX REPLACE "\n\\.SH [^\n]*" "" see_also_text "${see_also_text}")
      string(REGEX MATCHALL "\n\\.BR [^ \n]+ \\(1\\)" named "${see_also_text}")
      foreach(reference IN LISTS named)
        string(REGEX REPLACE "^\n\\.BR ([^ ]+) .*$" "\\1" reference "${reference}")
        string(REPLACE "\\-" "-" reference "${reference}")
        if(NOT reference IN_LIST reachable_${name})
          message(FATAL_ERROR "${page_name}(1) of ${name} names ${reference}(1) in SEE ALSO, which neither "
            "${name} nor a package it depends on installs")
        endif()
      endforeach()
    endforeach()
  endforeach()

  # The command line runs without a display: no widget, GUI or platform library among its dependencies.
  if(NOT depends_ombriva MATCHES "libqt6core6" OR NOT depends_ombriva MATCHES "libcurl"
      OR NOT depends_ombriva MATCHES "libsqlite3-0")
    message(FATAL_ERROR "ombriva depends on ${depends_ombriva}: Qt Core, libcurl and SQLite expected")
  endif()
  if(depends_ombriva MATCHES "libqt6gui|libqt6widgets|qt6-qpa|libgl|libx11|libxcb|libwayland")
    message(FATAL_ERROR "ombriva depends on a GUI library: ${depends_ombriva}")
  endif()
  string(REPLACE "." "\\." version "${VERSION}")
  if(NOT depends_ombriva-desktop MATCHES "(^|, )ombriva \\(= ${version}\\)"
      OR NOT depends_ombriva-desktop MATCHES "libqt6widgets6")
    message(FATAL_ERROR "ombriva-desktop depends on ${depends_ombriva-desktop}: ombriva (= ${VERSION}) and Qt "
      "Widgets expected")
  endif()

  # The desktop entries, icons and metadata as installed, together.
  require_program(appstreamcli appstreamcli appstream)
  package_file(desktop ombriva-desktop)
  file(REMOVE_RECURSE "${OUT}/ombriva-desktop.tree")
  run_or_fail("dpkg-deb -x" "${dpkg_deb}" -x "${desktop}" "${OUT}/ombriva-desktop.tree")
  run_or_fail("appstreamcli validate-tree" "${appstreamcli}" validate-tree --no-net "${OUT}/ombriva-desktop.tree")

elseif(MODE STREQUAL "reproducible")
  set(again "${OUT}/again")
  file(REMOVE_RECURSE "${again}")
  file(MAKE_DIRECTORY "${again}")
  run_or_fail("cpack" "${CMAKE_CPACK_COMMAND}" --config "${BUILD_DIR}/CPackConfig.cmake" -G DEB -B "${again}")
  foreach(name ombriva ombriva-desktop)
    package_file(deb ${name})
    get_filename_component(file_name "${deb}" NAME)
    file(SHA256 "${deb}" first)
    file(SHA256 "${again}/${file_name}" second)
    if(NOT first STREQUAL second)
      message(FATAL_ERROR "${file_name} differs when made again (${first}, then ${second})")
    endif()
  endforeach()

elseif(MODE STREQUAL "tarball")
  file(GLOB tarballs "${OUT}/ombriva-${VERSION}-*.tar.gz")
  list(LENGTH tarballs count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one ombriva-${VERSION}-*.tar.gz in ${OUT}, found ${count}")
  endif()
  set(unpacked "${OUT}/unpacked")
  file(REMOVE_RECURSE "${unpacked}")
  file(MAKE_DIRECTORY "${unpacked}")
  file(ARCHIVE_EXTRACT INPUT "${tarballs}" DESTINATION "${unpacked}")
  file(GLOB programs "${unpacked}/*/bin/ombriva")
  if(NOT programs)
    message(FATAL_ERROR "the tarball holds no bin/ombriva")
  endif()
  run_or_fail("the unpacked ombriva rollcall" "${programs}" rollcall 3 --seed 1)
  string(REGEX MATCHALL "[^\n]+\n" lines "${output}")
  list(LENGTH lines count)
  if(NOT count EQUAL 3)
    message(FATAL_ERROR "the unpacked ombriva rollcall wrote ${count} lines:\n${output}")
  endif()

else()
  message(FATAL_ERROR "MODE must be build, lintian, contents, tarball or reproducible")
endif()
