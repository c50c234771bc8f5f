# The built-in path table, generated at build time from a list file. After include(), the
# generated source is ${MASTER_PATHS_CPP}; list it among the catalogue library's sources.
#
# PATCHMAKER_PATH_LIST names the list to embed. The shipped list is checked by the unit tests,
# its figures and shape included. Any other list is checked during the build by the rules that
# `patchmaker --paths` applies to a list it reads (cmake/check_path_list.cmake), and the build
# stops at the first problem with the message the program would print.

set(PATCHMAKER_PATH_LIST "${CMAKE_CURRENT_LIST_DIR}/master_paths.txt" CACHE FILEPATH
    "Path list embedded as the built-in table, one row per line")

get_filename_component(_path_list "${PATCHMAKER_PATH_LIST}" ABSOLUTE)
get_filename_component(_shipped_path_list "${CMAKE_CURRENT_LIST_DIR}/master_paths.txt" ABSOLUTE)
get_filename_component(_path_list_scripts "${CMAKE_CURRENT_LIST_DIR}/../../cmake" ABSOLUTE)
if(NOT EXISTS "${_path_list}" OR IS_DIRECTORY "${_path_list}")
    message(FATAL_ERROR "PATCHMAKER_PATH_LIST: no such file: ${_path_list}")
endif()
set(_check_path_list OFF)
if(NOT _path_list STREQUAL _shipped_path_list)
    set(_check_path_list ON)
endif()
# The table's own tests expect the shipped counts; they look here to know whether to run.
if(_check_path_list)
    set_property(GLOBAL PROPERTY PATCHMAKER_SHIPPED_PATH_LIST OFF)
else()
    set_property(GLOBAL PROPERTY PATCHMAKER_SHIPPED_PATH_LIST ON)
endif()

set(MASTER_PATHS_CPP "${CMAKE_CURRENT_BINARY_DIR}/master_paths.cpp")
add_custom_command(
    OUTPUT "${MASTER_PATHS_CPP}"
    COMMAND "${CMAKE_COMMAND}" "-DLIST=${_path_list}" "-DOUTPUT=${MASTER_PATHS_CPP}"
            "-DCHECK=${_check_path_list}" -P "${_path_list_scripts}/embed_path_list.cmake"
    DEPENDS "${_path_list}"
            "${_path_list_scripts}/embed_path_list.cmake"
            "${_path_list_scripts}/check_path_list.cmake"
    COMMENT "Embedding path list ${_path_list}"
    VERBATIM)
