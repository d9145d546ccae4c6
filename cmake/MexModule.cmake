# add_mex_module(NAME SOURCES src... [LIBS lib...] [DEFINES def...])
#
# Declares one kernel module in every form this machine can build:
#   NAME.mexa64  Linux MATLAB ABI, linked against MATLAB's libmx/libmex when
#                Matlab_ROOT_DIR is set and against our stand-in otherwise;
#   NAME.mex     GNU Octave, when Octave's development files are installed.
# Both land in SEG_MODULE_DIR. LIBS are host-independent kernel libraries.

find_program(SEG_MKOCTFILE mkoctfile)
set(SEG_OCTAVE OFF)
if(SEG_BUILD_OCTAVE AND SEG_MKOCTFILE)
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

set(SEG_MEXA64_MODULES "" CACHE INTERNAL "")
set(SEG_OCTAVE_MODULES "" CACHE INTERNAL "")

function(add_mex_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEFINES" ${ARGN})

  set(target ${name}_mexa64)
  add_library(${target} SHARED ${ARG_SOURCES} "${PROJECT_SOURCE_DIR}/host/MexVersion.c")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mexa64"
    LIBRARY_OUTPUT_DIRECTORY "${SEG_MODULE_DIR}"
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
      LIBRARY_OUTPUT_DIRECTORY "${SEG_MODULE_DIR}"
      C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_compile_definitions(${target} PRIVATE MEX_HOST_OCTAVE ${ARG_DEFINES})
    target_include_directories(${target} SYSTEM PRIVATE ${SEG_OCTAVE_INCLUDES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} seg_bridge_octave ${SEG_OCTINTERP} ${SEG_OCTAVE_LIB})
    target_link_options(${target} PRIVATE -Wl,-Bsymbolic)
    set(SEG_OCTAVE_MODULES ${SEG_OCTAVE_MODULES} ${name} CACHE INTERNAL "")
  endif()
endfunction()
