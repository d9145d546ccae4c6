# Reads modules.txt, the one list of modules, into
#   SEG_LISTED_MODULES            every name, in list order
#   SEG_MODULE_<name>_KIND        shipped, test, probe or fault
#   SEG_MODULE_<name>_WINDOWS     ON when it ships as a Windows module
#   SEG_MODULE_<name>_TWIN        the build with the other NaN policy, or empty
#   SEG_MODULE_<name>_SOURCE      absolute path of its entry source
#   SEG_MODULE_<name>_LIBS        kernel libraries
#   SEG_MODULE_<name>_DEFINES     preprocessor definitions
# and declares the modules with seg_declare_listed_modules() once their
# kernel libraries exist.
set(SEG_MODULE_LIST_FILE "${PROJECT_SOURCE_DIR}/modules.txt")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SEG_MODULE_LIST_FILE}")
file(STRINGS "${SEG_MODULE_LIST_FILE}" _seg_lines)
set(SEG_LISTED_MODULES "")
foreach(_line IN LISTS _seg_lines)
  string(STRIP "${_line}" _line)
  if(_line STREQUAL "" OR _line MATCHES "^#")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" _fields "${_line}")
  list(LENGTH _fields _count)
  if(NOT _count EQUAL 7)
    message(FATAL_ERROR "modules.txt: expected 7 columns, got ${_count}: ${_line}")
  endif()
  list(GET _fields 0 _name)
  list(GET _fields 1 _kind)
  list(GET _fields 2 _windows)
  list(GET _fields 3 _twin)
  list(GET _fields 4 _source)
  list(GET _fields 5 _libs)
  list(GET _fields 6 _defines)
  if(NOT _kind MATCHES "^(shipped|test|probe|fault)$")
    message(FATAL_ERROR "modules.txt: ${_name} has the unknown kind '${_kind}'")
  endif()
  foreach(_var _twin _libs _defines)
    if(${_var} STREQUAL "-")
      set(${_var} "")
    endif()
    string(REPLACE "," ";" ${_var} "${${_var}}")
  endforeach()
  list(APPEND SEG_LISTED_MODULES ${_name})
  set(SEG_MODULE_${_name}_KIND ${_kind})
  if(_windows STREQUAL "ships")
    set(SEG_MODULE_${_name}_WINDOWS ON)
  else()
    set(SEG_MODULE_${_name}_WINDOWS OFF)
  endif()
  set(SEG_MODULE_${_name}_TWIN "${_twin}")
  set(SEG_MODULE_${_name}_SOURCE "${PROJECT_SOURCE_DIR}/${_source}")
  set(SEG_MODULE_${_name}_LIBS "${_libs}")
  set(SEG_MODULE_${_name}_DEFINES "${_defines}")
endforeach()

# The modules shipped for Windows, and those of them whose Windows NaN policy
# differs from the Linux build of the same name (a shipped Linux module with
# a twin: the twin is the Linux build of the Windows policy).
set(SEG_WINDOWS_MODULES "")
set(SEG_WINDOWS_NAN_POLICY_MODULES "")
foreach(_name IN LISTS SEG_LISTED_MODULES)
  if(SEG_MODULE_${_name}_WINDOWS)
    list(APPEND SEG_WINDOWS_MODULES ${_name})
    if(SEG_MODULE_${_name}_KIND STREQUAL "shipped" AND SEG_MODULE_${_name}_TWIN)
      list(APPEND SEG_WINDOWS_NAN_POLICY_MODULES ${_name})
    endif()
  endif()
endforeach()

# The committed fuzz inputs of a module: its seed corpus and its regression
# cases, the folders that exist of fuzz/corpus/<module> and fuzz/regressions/<module>.
function(seg_fuzz_inputs module out)
  set(folders "")
  foreach(kind corpus regressions)
    if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/fuzz/${kind}/${module}")
      list(APPEND folders "${PROJECT_SOURCE_DIR}/fuzz/${kind}/${module}")
    endif()
  endforeach()
  set(${out} "${folders}" PARENT_SCOPE)
endfunction()

# Kernel modules always; the bridge probe with the tests or the fuzzers; the
# faulty module with the Linux tests (the replay of the checks runs there only).
function(seg_declare_listed_modules)
  foreach(name IN LISTS SEG_LISTED_MODULES)
    set(kind ${SEG_MODULE_${name}_KIND})
    if(kind STREQUAL "probe" AND NOT SEG_BUILD_TESTS AND NOT SEG_BUILD_FUZZ)
      continue()
    endif()
    if(kind STREQUAL "fault" AND (NOT SEG_BUILD_TESTS OR WIN32))
      continue()
    endif()
    set(test "")
    if(NOT kind STREQUAL "shipped")
      set(test TEST)
    endif()
    add_mex_module(${name} SOURCES "${SEG_MODULE_${name}_SOURCE}" LIBS ${SEG_MODULE_${name}_LIBS}
      DEFINES ${SEG_MODULE_${name}_DEFINES} ${test})
  endforeach()
endfunction()

# The list as C++ for the test kit (tests/support/ModuleContract.cpp): which
# entry source, and so which call description, each module has, and its twin.
set(_seg_listed_inc "")
foreach(_name IN LISTS SEG_LISTED_MODULES)
  file(RELATIVE_PATH _source "${PROJECT_SOURCE_DIR}" "${SEG_MODULE_${_name}_SOURCE}")
  string(APPEND _seg_listed_inc "SEG_LISTED_MODULE(\"${_name}\", \"${_source}\", \"${SEG_MODULE_${_name}_TWIN}\")\n")
endforeach()
set(SEG_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
file(CONFIGURE OUTPUT "${SEG_GENERATED_DIR}/ListedModules.inc" CONTENT "${_seg_listed_inc}" @ONLY)
