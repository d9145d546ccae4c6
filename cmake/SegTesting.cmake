# add_module_test(NAME SOURCES src... [MODULES module...] [LIBS lib...])
#
# A GoogleTest executable that may load built module files through the
# stand-in host (tests/support/ModuleHarness.hpp). MODULES are module names
# (e.g. tileGridSetup_mex) built before the test; every test case is
# registered with ctest.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  # No GoogleTest for the target: build Debian's sources with the cross compiler.
  set(SEG_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources for cross builds")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory("${SEG_GTEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
# A cross tree lists each program's tests when ctest starts rather than right
# after linking, so the build itself never runs the emulator.
set(SEG_GTEST_DISCOVERY "")
if(CMAKE_CROSSCOMPILING)
  set(SEG_GTEST_DISCOVERY DISCOVERY_MODE PRE_TEST)
endif()

function(add_module_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;MODULES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE seg_harness ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  foreach(module IN LISTS ARG_MODULES)
    if(WIN32)
      # Windows trees build a module as shipped, as a test build, or both.
      foreach(form mexw64 mexw64_test)
        if(TARGET ${module}_${form})
          add_dependencies(${name} ${module}_${form})
        endif()
      endforeach()
    else()
      add_dependencies(${name} ${module}_mexa64)
    endif()
  endforeach()
  gtest_discover_tests(${name} ${SEG_GTEST_DISCOVERY} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
