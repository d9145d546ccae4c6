# Assembles the Octave package folder from the manifest that
# cmake/OctavePackage.cmake writes (one "source|path" per line, the path
# relative to the package's src/ folder) and packs it.
#   cmake -D MANIFEST=... -D STAGE=... -D NAME=... -D ARCHIVE=... -P BuildOctavePackage.cmake
file(REMOVE_RECURSE "${STAGE}")
file(STRINGS "${MANIFEST}" entries)
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 from)
  list(GET entry 1 to)
  cmake_path(ABSOLUTE_PATH to BASE_DIRECTORY "${STAGE}/${NAME}/src" NORMALIZE OUTPUT_VARIABLE to)
  get_filename_component(dir "${to}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${from}" "${to}")
endforeach()
file(REMOVE "${ARCHIVE}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${ARCHIVE}" "${NAME}"
  WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Packing ${ARCHIVE} failed")
endif()
