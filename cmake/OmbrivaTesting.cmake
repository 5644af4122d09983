include(GoogleTest)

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
    PROPERTIES TIMEOUT 120 LABELS ${_labels})
endfunction()
