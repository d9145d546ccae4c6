# Everything a user installs: the version file, the install rules of the
# toolbox folder, the CPack release archives and the Octave package.
# Included at the end of the top-level CMakeLists.txt, once every module
# target exists.
#
#   cmake --install BUILD --prefix DIR   writes DIR/segkernels/, a toolbox
#                                        folder to put on the host's path
#   cmake --build BUILD --target package the same folder as a release archive
#                                        (.tar.gz on Linux, .zip on Windows)
#   cmake --build BUILD --target octave-package
#                                        segkernels-X.Y.Z.tar.gz for pkg install
#
# The version is PROJECT_VERSION, set once in project(); every copy of it
# (the VERSION file that segkernelsVersion reads, the package DESCRIPTION,
# the Contents.m version line, the archive names) is made from it here.

set(SEG_PACKAGE_NAME "${PROJECT_NAME}")
set(SEG_INSTALL_DIR "${SEG_PACKAGE_NAME}" CACHE STRING "Toolbox folder, relative to the install prefix")
set(SEG_PACKAGING_DIR "${CMAKE_BINARY_DIR}/packaging")
set(SEG_HELP_DIR "${PROJECT_SOURCE_DIR}/modules")
file(MAKE_DIRECTORY "${SEG_PACKAGING_DIR}")

# Writes a generated file only when its content changes, so that configuring
# again rebuilds nothing that depends on it.
function(seg_write_if_changed path content)
  file(WRITE "${path}.new" "${content}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${path}.new" "${path}")
  file(REMOVE "${path}.new")
endfunction()

if(WIN32)
  set(SEG_PLATFORM_MODULES ${SEG_MEXW64_MODULES})
else()
  set(SEG_PLATFORM_MODULES ${SEG_SHIPPED_MODULES})
endif()

# The public toolbox functions: every .m file of toolbox/ but Contents.m.
# compileModules builds from a source checkout, so it is not installed.
file(GLOB _seg_toolbox_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/toolbox/*.m")
file(GLOB _seg_private_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/toolbox/private/*.m")
set(SEG_TOOLBOX_FUNCTIONS "")
set(_seg_installed_functions "")
foreach(file IN LISTS _seg_toolbox_files)
  get_filename_component(fn "${file}" NAME_WE)
  if(fn STREQUAL "Contents")
    continue()
  endif()
  list(APPEND SEG_TOOLBOX_FUNCTIONS ${fn})
  if(NOT fn STREQUAL "compileModules")
    list(APPEND _seg_installed_functions "${file}")
  endif()
endforeach()

seg_write_if_changed("${SEG_PACKAGING_DIR}/VERSION" "${PROJECT_VERSION}\n")

# Contents.m with the version line the host's 'ver' reads, without the
# build function that only a source checkout has.
file(READ "${PROJECT_SOURCE_DIR}/toolbox/Contents.m" _seg_contents)
string(FIND "${_seg_contents}" "\n" _seg_eol)
math(EXPR _seg_eol "${_seg_eol} + 1")
string(SUBSTRING "${_seg_contents}" 0 ${_seg_eol} _seg_title)
string(SUBSTRING "${_seg_contents}" ${_seg_eol} -1 _seg_rest)
string(REGEX REPLACE "\n%[ \t]+compileModules[ \t][^\n]*" "" _seg_rest "${_seg_rest}")
seg_write_if_changed("${SEG_PACKAGING_DIR}/Contents.m" "${_seg_title}% Version ${PROJECT_VERSION}\n${_seg_rest}")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/toolbox/Contents.m")

# A module's help is the comment block of the .m file of the same name beside
# it: the host runs the compiled module, which takes precedence in its
# folder, and 'help NAME' prints that block. Copied next to the built modules
# so that 'help' works on the build tree too.
set(SEG_MODULE_HELP_FILES "")
foreach(module IN LISTS SEG_PLATFORM_MODULES)
  set(help "${SEG_HELP_DIR}/${module}.m")
  if(EXISTS "${help}")
    configure_file("${help}" "${SEG_MODULE_DIR}/${module}.m" COPYONLY)
    list(APPEND SEG_MODULE_HELP_FILES "${help}")
  else()
    message(WARNING "The shipped module ${module} has no help file ${help}")
  endif()
endforeach()

# ---------------------------------------------------------------------------
# Install rules: one self-contained toolbox folder.
install(FILES ${_seg_installed_functions} "${SEG_PACKAGING_DIR}/Contents.m" "${SEG_PACKAGING_DIR}/VERSION"
  DESTINATION "${SEG_INSTALL_DIR}")
install(FILES ${_seg_private_files} DESTINATION "${SEG_INSTALL_DIR}/private")
install(FILES ${SEG_MODULE_HELP_FILES} DESTINATION "${SEG_INSTALL_DIR}")
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${SEG_INSTALL_DIR}")
file(GLOB _seg_docs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md" "${PROJECT_SOURCE_DIR}/docs/*.png")
# The README at the top and the pages in docs/, so that its links resolve.
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${SEG_INSTALL_DIR}")
install(FILES ${_seg_docs} DESTINATION "${SEG_INSTALL_DIR}/docs")
foreach(module IN LISTS SEG_PLATFORM_MODULES)
  foreach(form mexa64 octave mexw64)
    if(TARGET ${module}_${form})
      install(TARGETS ${module}_${form} LIBRARY DESTINATION "${SEG_INSTALL_DIR}" RUNTIME DESTINATION "${SEG_INSTALL_DIR}")
    endif()
  endforeach()
endforeach()

# ---------------------------------------------------------------------------
# Release archives: the toolbox folder alone at the top of the archive, so
# that unpacking it gives one folder to add to the path.
set(CPACK_PACKAGE_NAME "${SEG_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "The segkernels authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Superpixel segmentation kernels and toolbox")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-x86_64)
endif()
set(CPACK_PACKAGE_FILE_NAME "${SEG_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/dist")
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

# ---------------------------------------------------------------------------
# The Octave package, built from the Octave form of every shipped module.
if(NOT WIN32)
  if(SEG_OCTAVE)
    include("${CMAKE_CURRENT_LIST_DIR}/OctavePackage.cmake")
  else()
    message(STATUS "Octave package: skipped, Octave's development files not found")
  endif()
endif()

if(SEG_BUILD_TESTS AND TARGET seg_harness)
  add_subdirectory("${PROJECT_SOURCE_DIR}/tests/package" "${CMAKE_BINARY_DIR}/tests/package")
endif()
