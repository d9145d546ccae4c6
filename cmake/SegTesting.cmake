# add_module_test(NAME SOURCES src... [MODULES module...] [LIBS lib...])
#
# A GoogleTest executable that may load built module files through the
# stand-in host (tests/support/ModuleHarness.hpp). MODULES are module names
# (e.g. tileGridSetup_mex) built before the test; every test case is
# registered with ctest.
find_package(GTest REQUIRED)
include(GoogleTest)

function(add_module_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;MODULES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE seg_harness ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  foreach(module IN LISTS ARG_MODULES)
    add_dependencies(${name} ${module}_mexa64)
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
