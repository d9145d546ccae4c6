# add_mex_module(NAME SOURCES src... [LIBS lib...] [DEFINES def...] [TEST])
#
# Declares one module of modules.txt (seg_declare_listed_modules declares
# them all) in every form this machine can build, passing NAME to its entry
# as SEG_MODULE_NAME:
#   NAME.mexa64  Linux MATLAB ABI, linked against MATLAB's libmx/libmex when
#                Matlab_ROOT_DIR is set and against our stand-in otherwise;
#   NAME.mex     GNU Octave, when Octave's development files are installed.
# Both land in SEG_MODULE_DIR, the folder users put on their path, which holds
# exactly the shipped modules (SEG_SHIPPED_MODULES). A TEST module (a probe, a
# deliberately faulty module, a build with the other platform's NaN policy)
# lands in SEG_TEST_MODULE_DIR instead and is listed in SEG_TEST_MODULES.
# LIBS are host-independent kernel libraries.
#
# In a Windows tree (cmake/mingw-w64.cmake) it declares instead:
#   NAME.mexw64  in SEG_MODULE_DIR, for the modules in SEG_WINDOWS_MODULES:
#                a DLL exporting only mexFunction, calling the host's
#                compatibility entry points with 32-bit sizes (MEX_COMPAT_32),
#                with the Windows NaN policy (_WIN32);
#   NAME.mexw64  in SEG_TEST_MODULE_DIR, a test build with the semantics the
#                Linux tree gives NAME (SEG_IGNORE_NAN unless DEFINES ask for
#                SEG_REPLACE_NAN), for every other module and for the Windows
#                modules whose NaN policy differs from their Linux build: the
#                shared module tests load these under the names they use.

find_program(SEG_MKOCTFILE mkoctfile)
set(SEG_OCTAVE OFF)
if(SEG_BUILD_OCTAVE AND SEG_MKOCTFILE AND NOT WIN32)
  execute_process(COMMAND ${SEG_MKOCTFILE} -p INCFLAGS OUTPUT_VARIABLE _oct_inc OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${SEG_MKOCTFILE} -p OCTLIBDIR OUTPUT_VARIABLE _oct_libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(_oct_inc UNIX_COMMAND "${_oct_inc}")
  set(SEG_OCTAVE_INCLUDES "")
  foreach(flag IN LISTS _oct_inc)
    if(flag MATCHES "^-I(.*)")
      list(APPEND SEG_OCTAVE_INCLUDES "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  find_library(SEG_OCTINTERP octinterp PATHS "${_oct_libdir}" NO_DEFAULT_PATH)
  find_library(SEG_OCTAVE_LIB octave PATHS "${_oct_libdir}" NO_DEFAULT_PATH)
  if(SEG_OCTINTERP AND SEG_OCTAVE_LIB AND SEG_OCTAVE_INCLUDES)
    set(SEG_OCTAVE ON)
  endif()
endif()
message(STATUS "Octave modules: ${SEG_OCTAVE}")

if(WIN32)
  # Test programs and the stand-in host DLLs share one folder, where Windows
  # (and Wine) look first for the DLLs a program imports.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
endif()

set(SEG_MEXA64_MODULES "" CACHE INTERNAL "")
set(SEG_OCTAVE_MODULES "" CACHE INTERNAL "")
set(SEG_MEXW64_MODULES "" CACHE INTERNAL "")
set(SEG_MEXW64_TEST_MODULES "" CACHE INTERNAL "")
set(SEG_SHIPPED_MODULES "" CACHE INTERNAL "Modules shipped to users, in SEG_MODULE_DIR")
set(SEG_TEST_MODULES "" CACHE INTERNAL "Modules built only for the tests, in SEG_TEST_MODULE_DIR")

# The modules (name, kind, Windows form, sources) come from modules.txt.
include("${CMAKE_CURRENT_LIST_DIR}/ModuleList.cmake")
set(SEG_TEST_MODULE_DIR "${CMAKE_BINARY_DIR}/test-modules" CACHE INTERNAL "Where test builds of modules go")
file(MAKE_DIRECTORY "${SEG_TEST_MODULE_DIR}")

function(_seg_add_mexw64 name target dir)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEFINES" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mexw64"
    RUNTIME_OUTPUT_DIRECTORY "${dir}" LIBRARY_OUTPUT_DIRECTORY "${dir}"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${target} PRIVATE MEX_COMPAT_32 ${ARG_DEFINES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} seg_bridge_compat32 seg_host_libs)
  # No import library: nothing links against a module.
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--exclude-all-symbols)
endfunction()

function(add_mex_module name)
  cmake_parse_arguments(ARG "TEST" "" "SOURCES;LIBS;DEFINES" ${ARGN})
  if(NOT name IN_LIST SEG_LISTED_MODULES)
    message(WARNING "add_mex_module: ${name} is not in modules.txt, the one list of modules; add a line there")
  endif()
  # The entry takes its module's name from here (its error ids and messages).
  list(APPEND ARG_DEFINES SEG_MODULE_NAME=${name})

  if(WIN32)
    if(name IN_LIST SEG_WINDOWS_MODULES)
      _seg_add_mexw64(${name} ${name}_mexw64 "${SEG_MODULE_DIR}" SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS} DEFINES ${ARG_DEFINES})
      set(SEG_MEXW64_MODULES ${SEG_MEXW64_MODULES} ${name} CACHE INTERNAL "")
    endif()
    if(NOT name IN_LIST SEG_WINDOWS_MODULES OR name IN_LIST SEG_WINDOWS_NAN_POLICY_MODULES)
      set(policy SEG_IGNORE_NAN)
      if(SEG_REPLACE_NAN IN_LIST ARG_DEFINES)
        set(policy "")
      endif()
      _seg_add_mexw64(${name} ${name}_mexw64_test "${SEG_TEST_MODULE_DIR}"
        SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS} DEFINES ${ARG_DEFINES} ${policy})
      set(SEG_MEXW64_TEST_MODULES ${SEG_MEXW64_TEST_MODULES} ${name} CACHE INTERNAL "")
    endif()
    return()
  endif()

  if(ARG_TEST)
    set(dir "${SEG_TEST_MODULE_DIR}")
    set(SEG_TEST_MODULES ${SEG_TEST_MODULES} ${name} CACHE INTERNAL "")
  else()
    set(dir "${SEG_MODULE_DIR}")
    set(SEG_SHIPPED_MODULES ${SEG_SHIPPED_MODULES} ${name} CACHE INTERNAL "")
  endif()

  set(target ${name}_mexa64)
  add_library(${target} SHARED ${ARG_SOURCES} "${PROJECT_SOURCE_DIR}/host/MexVersion.c")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mexa64"
    LIBRARY_OUTPUT_DIRECTORY "${dir}"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} seg_bridge seg_host_libs)
  target_link_options(${target} PRIVATE
    "-Wl,--version-script=${PROJECT_SOURCE_DIR}/host/module.map" -Wl,--no-undefined -Wl,--as-needed)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/host/module.map")
  set(SEG_MEXA64_MODULES ${SEG_MEXA64_MODULES} ${name} CACHE INTERNAL "")

  if(SEG_OCTAVE)
    set(target ${name}_octave)
    add_library(${target} SHARED ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES
      OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mex"
      LIBRARY_OUTPUT_DIRECTORY "${dir}"
      C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_compile_definitions(${target} PRIVATE MEX_HOST_OCTAVE ${ARG_DEFINES})
    target_include_directories(${target} SYSTEM PRIVATE ${SEG_OCTAVE_INCLUDES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} seg_bridge_octave ${SEG_OCTINTERP} ${SEG_OCTAVE_LIB})
    target_link_options(${target} PRIVATE -Wl,-Bsymbolic)
    set(SEG_OCTAVE_MODULES ${SEG_OCTAVE_MODULES} ${name} CACHE INTERNAL "")
  endif()
endfunction()
