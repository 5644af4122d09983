include(GoogleTest)

# Every test of ombriva_add_gtest requires the fixture ombriva_source_tree: its cleanup fails on a file that a test
# left in the source tree (cmake/CheckSourceTree.cmake).
set(_ombriva_source_tree_check -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBINARY_DIR=${PROJECT_BINARY_DIR}
    -DRECORD=${PROJECT_BINARY_DIR}/source_tree_files.txt -P ${CMAKE_CURRENT_LIST_DIR}/CheckSourceTree.cmake)
add_test(NAME source_tree_record COMMAND ${CMAKE_COMMAND} -DMODE=record ${_ombriva_source_tree_check})
add_test(NAME source_tree_unchanged COMMAND ${CMAKE_COMMAND} -DMODE=compare ${_ombriva_source_tree_check})
set_tests_properties(source_tree_record PROPERTIES FIXTURES_SETUP ombriva_source_tree)
set_tests_properties(source_tree_unchanged PROPERTIES FIXTURES_CLEANUP ombriva_source_tree)

# ombriva_add_gtest(<target> SOURCES <files...> [LIBS <libs...>] [GUI] [LABEL <label>])
# Builds a GoogleTest executable and registers each of its cases with CTest.
# GUI tests get a QApplication on the offscreen platform and the label "widgets"; the others "core", unless LABEL
# names another. The tsan preset runs "core" only.
function(ombriva_add_gtest target)
  cmake_parse_arguments(ARG "GUI" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  if(ARG_GUI)
    set(_main ombriva_gui_test_main)
  else()
    set(_main ombriva_test_main)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} ${_main} ombriva_settings)
  if(ARG_LABEL)
    set(_labels ${ARG_LABEL})
  elseif(ARG_GUI)
    set(_labels widgets)
  else()
    set(_labels core)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 LABELS ${_labels} FIXTURES_REQUIRED ombriva_source_tree)
endfunction()
