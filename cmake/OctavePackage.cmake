# The Octave package segkernels-X.Y.Z.tar.gz (target octave-package), in the
# layout 'pkg install' expects:
#   DESCRIPTION, INDEX, COPYING
#   inst/   the toolbox functions, Contents.m, VERSION, the module help files
#   src/    the sources of every shipped module and a Makefile that builds
#           each one with 'mkoctfile --mex' into inst/
# The Makefile is written from the Octave module targets themselves: their
# sources, definitions, compile options and link options, and those of every
# kernel library they link, so it builds what the CMake build builds with the
# same flags and cannot drift from it.

set(SEG_OCTAVE_PACKAGE "${CMAKE_BINARY_DIR}/${SEG_PACKAGE_NAME}-${PROJECT_VERSION}.tar.gz")
set(_pkg_stage_name "${SEG_PACKAGE_NAME}-${PROJECT_VERSION}")

# A build step the package cannot reproduce. Configuring goes on; the
# octave-package target then fails, naming every such step.
set_property(GLOBAL PROPERTY SEG_PKG_PROBLEMS "")
function(_seg_pkg_problem text)
  set_property(GLOBAL APPEND PROPERTY SEG_PKG_PROBLEMS "${text}")
endfunction()

# Targets that TARGET links, directly or through other targets, in link order.
function(_seg_pkg_link_closure target out_targets out_external)
  set(seen "")
  set(external "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(own ${t} LINK_LIBRARIES)
      if(own)
        list(APPEND links ${own})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(item IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(item STREQUAL "Threads::Threads")
        list(APPEND external "-pthread")
      elseif(TARGET ${item})
        get_target_property(imported ${item} IMPORTED)
        if(imported)
          _seg_pkg_problem("${target} links the imported target ${item}, which the package cannot build")
        else()
          list(APPEND queue ${item})
        endif()
      elseif(item STREQUAL SEG_OCTINTERP OR item STREQUAL SEG_OCTAVE_LIB)
        # mkoctfile links Octave's own libraries.
      elseif(item MATCHES "^-l" OR item MATCHES "^-Wl,")
        list(APPEND external "${item}")
      elseif(item MATCHES "[$<>]")
        _seg_pkg_problem("${t} links '${item}', an expression the package cannot resolve")
      else()
        get_filename_component(lib "${item}" NAME_WE)
        string(REGEX REPLACE "^lib" "" lib "${lib}")
        list(APPEND external "-l${lib}")
      endif()
    endforeach()
  endwhile()
  list(REMOVE_AT seen 0)
  list(REMOVE_DUPLICATES external)
  set(${out_targets} "${seen}" PARENT_SCOPE)
  set(${out_external} "${external}" PARENT_SCOPE)
endfunction()

# A path of the source tree, relative to its root; the package's src/ mirrors
# the tree, so the sources' includes ("core/CostExp.hpp") resolve from src/.
function(_seg_pkg_relative path out)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${path}")
  if(rel MATCHES "^\\.\\./" OR IS_ABSOLUTE "${rel}")
    _seg_pkg_problem("${path} lies outside the source tree")
  endif()
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()

# A definition as a Makefile recipe passes it through the shell to mkoctfile,
# which hands its command line to the shell once more: quotes are escaped
# for that second pass. Only plain names and values are accepted.
function(_seg_pkg_define def out)
  if(def MATCHES "[$<>]")
    _seg_pkg_problem("the definition '${def}' is an expression the package cannot resolve")
  endif()
  if(NOT def MATCHES "^[A-Za-z_][A-Za-z0-9_]*(=[A-Za-z0-9_.\"-]*)?$")
    _seg_pkg_problem("the definition '${def}' holds characters the Makefile does not quote")
  endif()
  string(REPLACE "\"" "\\\"" def "${def}")
  set(${out} "'-D${def}'" PARENT_SCOPE)
endfunction()

string(TOUPPER "${CMAKE_BUILD_TYPE}" _pkg_config)
set(_pkg_base_flags ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_pkg_config}})
separate_arguments(_pkg_base_flags UNIX_COMMAND "${_pkg_base_flags}")
list(JOIN _pkg_base_flags " " _pkg_base_flags_line)

# Compile flags and definitions of one target, as CMake gives them.
function(_seg_pkg_compile_line t out_flags out_defines out_includes)
  _seg_pkg_link_closure(${t} deps external)
  set(flags ${_pkg_base_flags})
  get_target_property(std ${t} CXX_STANDARD)
  if(NOT std)
    set(std ${CMAKE_CXX_STANDARD})
  endif()
  get_target_property(ext ${t} CXX_EXTENSIONS)
  if(ext STREQUAL "ext-NOTFOUND")
    set(ext ${CMAKE_CXX_EXTENSIONS})
  endif()
  if(ext)
    list(APPEND flags ${CMAKE_CXX${std}_EXTENSION_COMPILE_OPTION})
  else()
    list(APPEND flags ${CMAKE_CXX${std}_STANDARD_COMPILE_OPTION})
  endif()
  get_target_property(visibility ${t} CXX_VISIBILITY_PRESET)
  if(visibility)
    list(APPEND flags "${CMAKE_CXX_COMPILE_OPTIONS_VISIBILITY}${visibility}")
  endif()
  get_target_property(inlines ${t} VISIBILITY_INLINES_HIDDEN)
  if(inlines)
    list(APPEND flags ${CMAKE_CXX_COMPILE_OPTIONS_VISIBILITY_INLINES_HIDDEN})
  endif()
  set(defines "")
  set(includes "")
  foreach(source_of IN ITEMS ${t} ${deps})
    if(source_of STREQUAL t)
      set(suffix "")
    else()
      set(suffix "INTERFACE_")
    endif()
    foreach(prop COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES)
      get_target_property(values ${source_of} ${suffix}${prop})
      if(NOT values)
        continue()
      endif()
      foreach(value IN LISTS values)
        if(value MATCHES "[$<>]")
          _seg_pkg_problem("${source_of} has the ${prop} '${value}', which the package cannot resolve")
        endif()
        if(prop STREQUAL "COMPILE_OPTIONS")
          list(APPEND flags "${value}")
        elseif(prop STREQUAL "COMPILE_DEFINITIONS")
          _seg_pkg_define("${value}" quoted)
          list(APPEND defines "${quoted}")
        elseif(value IN_LIST SEG_OCTAVE_INCLUDES)
          # mkoctfile adds Octave's include folders.
        else()
          _seg_pkg_relative("${value}" rel)
          if(rel STREQUAL "")
            set(rel ".")
          endif()
          list(APPEND includes "-I${rel}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if("-pthread" IN_LIST external)
    list(APPEND flags -pthread)
  endif()
  list(REMOVE_DUPLICATES flags)
  list(REMOVE_DUPLICATES defines)
  list(REMOVE_DUPLICATES includes)
  list(JOIN flags " " flags)
  list(JOIN defines " " defines)
  list(JOIN includes " " includes)
  set(${out_flags} "${flags}" PARENT_SCOPE)
  set(${out_defines} "${defines}" PARENT_SCOPE)
  set(${out_includes} "${includes}" PARENT_SCOPE)
endfunction()

# Sources of one target, absolute.
function(_seg_pkg_sources t out)
  get_target_property(sources ${t} SOURCES)
  get_target_property(dir ${t} SOURCE_DIR)
  set(result "")
  foreach(source IN LISTS sources)
    if(source MATCHES "[$<>]")
      _seg_pkg_problem("${t} has the source '${source}', which the package cannot resolve")
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${dir}/${source}")
    endif()
    list(APPEND result "${source}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(_pkg_rules "")
set(_pkg_outputs "")
set(_pkg_compiled "")      # targets whose objects have rules
set(_pkg_copies "")        # source file|path in src/
set(_pkg_header_dirs "")
set(_pkg_module_names "")
foreach(module IN LISTS SEG_SHIPPED_MODULES)
  set(target ${module}_octave)
  if(NOT TARGET ${target})
    _seg_pkg_problem("the shipped module ${module} has no Octave target ${target}")
    continue()
  endif()
  list(APPEND _pkg_module_names ${module})
  _seg_pkg_link_closure(${target} deps external)
  set(objects "")
  foreach(t IN ITEMS ${target} ${deps})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY|SHARED_LIBRARY)$")
      _seg_pkg_problem("${module} links ${t}, a ${type} the package cannot build")
      continue()
    endif()
    if(NOT t STREQUAL target AND NOT type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
      _seg_pkg_problem("${module} links the ${type} ${t}; the package builds static kernel libraries only")
    endif()
    _seg_pkg_sources(${t} sources)
    set(new_target TRUE)
    if(t IN_LIST _pkg_compiled)
      set(new_target FALSE)
    else()
      list(APPEND _pkg_compiled ${t})
      _seg_pkg_compile_line(${t} flags defines includes)
    endif()
    foreach(source IN LISTS sources)
      _seg_pkg_relative("${source}" rel)
      get_filename_component(dir "${source}" DIRECTORY)
      list(APPEND _pkg_header_dirs "${dir}")
      if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
        if(source MATCHES "\\.(c|C)$")
          _seg_pkg_problem("${t} has the C source ${rel}; the package builds C++ only")
        endif()
        list(APPEND _pkg_copies "${source}|${rel}")
        continue()
      endif()
      string(REGEX REPLACE "\\.[^.]+$" ".o" object "obj/${t}/${rel}")
      list(APPEND objects "${object}")
      if(new_target)
        list(APPEND _pkg_copies "${source}|${rel}")
        string(APPEND _pkg_rules "${object}: ${rel} $(HEADERS)\n"
          "\t@mkdir -p $(@D)\n"
          "\t$(COMPILE) CXXFLAGS=\"${flags}\" $(MKOCTFILE) --mex -c $< -o $@ ${includes} ${defines}\n\n")
      endif()
    endforeach()
  endforeach()
  get_target_property(link_options ${target} LINK_OPTIONS)
  if(NOT link_options)
    set(link_options "")
  endif()
  foreach(option IN LISTS link_options)
    if(option MATCHES "[$<>]")
      _seg_pkg_problem("${target} has the link option '${option}', which the package cannot resolve")
    endif()
  endforeach()
  list(JOIN link_options " " link_options)
  list(JOIN external " " external)
  list(JOIN objects " " objects)
  list(APPEND _pkg_outputs "$(OUT)/${module}.mex")
  string(APPEND _pkg_rules "$(OUT)/${module}.mex: ${objects}\n"
    "\t$(LINK) CXXFLAGS=\"${_pkg_base_flags_line}\" $(MKOCTFILE) --mex -o $@ $^ ${link_options} ${external}\n\n")
endforeach()

# Headers: every header beside a source the modules compile.
list(REMOVE_DUPLICATES _pkg_header_dirs)
set(_pkg_headers "")
foreach(dir IN LISTS _pkg_header_dirs)
  file(GLOB headers CONFIGURE_DEPENDS "${dir}/*.h" "${dir}/*.hpp" "${dir}/*.inc")
  foreach(header IN LISTS headers)
    _seg_pkg_relative("${header}" rel)
    list(APPEND _pkg_copies "${header}|${rel}")
    list(APPEND _pkg_headers "${rel}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _pkg_copies)
list(REMOVE_DUPLICATES _pkg_headers)
list(JOIN _pkg_headers " \\\n  " _pkg_headers)
list(JOIN _pkg_outputs " " _pkg_outputs)

seg_write_if_changed("${SEG_PACKAGING_DIR}/octave/Makefile"
"# Builds every shipped module of ${SEG_PACKAGE_NAME} ${PROJECT_VERSION} with 'mkoctfile --mex' and the
# compile and link flags of the CMake build. Written by CMake from the module
# targets; pkg install runs it. The modules go to inst/, beside the .m files
# that hold their help text: the host prints a compiled module's help from
# the .m file of the same name in its folder.

MKOCTFILE ?= mkoctfile
OUT = ../inst
# mkoctfile's own preprocessor and extra compiler flags (fortification,
# OpenMP) are not those of the CMake build: a blank value replaces them.
COMPILE = CPPFLAGS=\" \" XTRA_CXXFLAGS=\" \"
LINK = XTRA_CXXFLAGS=\" \"

HEADERS = \\
  ${_pkg_headers}

all: ${_pkg_outputs}

${_pkg_rules}clean:
	rm -rf obj ${_pkg_outputs}

.PHONY: all clean
")

string(TIMESTAMP _pkg_date "%Y-%m-%d" UTC)
seg_write_if_changed("${SEG_PACKAGING_DIR}/octave/DESCRIPTION"
"Name: ${SEG_PACKAGE_NAME}
Version: ${PROJECT_VERSION}
Date: ${_pkg_date}
Author: The segkernels authors
Maintainer: The segkernels authors
Title: Superpixel segmentation kernels
Description: Superpixel (region) segmentation of colour images and image
 sequences: compiled kernels that build a tile hierarchy, gather boundary
 statistics and refine a region labelling level by level, and the functions
 segmentImage and segmentSequence that chain them.
Depends: octave (>= 6.1.0)
Categories: Image processing
License: BSD-3-Clause
")

set(_pkg_functions ${SEG_TOOLBOX_FUNCTIONS})
list(REMOVE_ITEM _pkg_functions compileModules)
list(JOIN _pkg_functions " " _pkg_functions)
list(JOIN _pkg_module_names " " _pkg_modules)
seg_write_if_changed("${SEG_PACKAGING_DIR}/octave/INDEX"
"${SEG_PACKAGE_NAME} >> Superpixel segmentation kernels
Segmentation
 ${_pkg_functions}
Kernel modules
 ${_pkg_modules}
")

# What goes where in the package folder.
foreach(file IN LISTS _seg_installed_functions)
  get_filename_component(name "${file}" NAME)
  list(APPEND _pkg_copies "${file}|../inst/${name}")
endforeach()
foreach(file IN LISTS _seg_private_files)
  get_filename_component(name "${file}" NAME)
  list(APPEND _pkg_copies "${file}|../inst/private/${name}")
endforeach()
foreach(module IN LISTS _pkg_module_names)
  if(EXISTS "${SEG_HELP_DIR}/${module}.m")
    list(APPEND _pkg_copies "${SEG_HELP_DIR}/${module}.m|../inst/${module}.m")
  endif()
endforeach()
list(APPEND _pkg_copies
  "${SEG_PACKAGING_DIR}/Contents.m|../inst/Contents.m"
  "${SEG_PACKAGING_DIR}/VERSION|../inst/VERSION"
  "${SEG_PACKAGING_DIR}/octave/Makefile|Makefile"
  "${SEG_PACKAGING_DIR}/octave/DESCRIPTION|../DESCRIPTION"
  "${SEG_PACKAGING_DIR}/octave/INDEX|../INDEX"
  "${PROJECT_SOURCE_DIR}/LICENSE|../COPYING")

set(_pkg_depends "")
foreach(pair IN LISTS _pkg_copies)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(APPEND _pkg_depends "${from}")
endforeach()
string(REPLACE ";" "\n" _pkg_manifest "${_pkg_copies}")
seg_write_if_changed("${SEG_PACKAGING_DIR}/octave/manifest.txt" "${_pkg_manifest}\n")

get_property(_pkg_problems GLOBAL PROPERTY SEG_PKG_PROBLEMS)
if(_pkg_problems)
  list(JOIN _pkg_problems "; " _pkg_problems)
  message(WARNING "Octave package: cannot be built: ${_pkg_problems}")
  add_custom_target(octave-package
    COMMAND "${CMAKE_COMMAND}" -E echo "The Octave package cannot be built: ${_pkg_problems}"
    COMMAND "${CMAKE_COMMAND}" -E false
    VERBATIM)
  return()
endif()

add_custom_command(OUTPUT "${SEG_OCTAVE_PACKAGE}"
  COMMAND "${CMAKE_COMMAND}" -D "MANIFEST=${SEG_PACKAGING_DIR}/octave/manifest.txt"
    -D "STAGE=${SEG_PACKAGING_DIR}/octave/stage" -D "NAME=${_pkg_stage_name}" -D "ARCHIVE=${SEG_OCTAVE_PACKAGE}"
    -P "${CMAKE_CURRENT_LIST_DIR}/BuildOctavePackage.cmake"
  DEPENDS ${_pkg_depends} "${SEG_PACKAGING_DIR}/octave/manifest.txt" "${CMAKE_CURRENT_LIST_DIR}/BuildOctavePackage.cmake"
  COMMENT "Octave package ${SEG_OCTAVE_PACKAGE}"
  VERBATIM)
add_custom_target(octave-package DEPENDS "${SEG_OCTAVE_PACKAGE}")
