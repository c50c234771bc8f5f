# The built-in path table, generated at build time from a list file. After include(), the
# generated source is ${MASTER_PATHS_CPP}; list it among the catalogue library's sources.
#
# PATCHMAKER_PATH_LIST names the list to embed. embed_path_list (embed_path_list.cpp) loads it
# with the parser of `patchmaker --paths`, so the build stops at the first problem with the
# message the program would print, and writes the table's source from the rows as loaded. The
# shipped list is checked so too; its figures and shape are the unit tests' to check.
#
# A cross build (the Windows one) cannot run what it builds, so it builds embed_path_list for
# the build machine first, as an ExternalProject: a native configure of this same source tree
# in the build folder's host-tools/, of which only that target is built, every time, so that a
# change to the parser reaches the check. PATCHMAKER_HOST_LIST_TOOL names a native
# embed_path_list built beforehand instead.

set(PATCHMAKER_PATH_LIST "${CMAKE_CURRENT_LIST_DIR}/master_paths.txt" CACHE FILEPATH
    "Path list embedded as the built-in table, one row per line")
set(PATCHMAKER_HOST_LIST_TOOL "" CACHE FILEPATH
    "Cross builds: an embed_path_list built for the build machine (default: build one)")

get_filename_component(_path_list "${PATCHMAKER_PATH_LIST}" ABSOLUTE)
get_filename_component(_shipped_path_list "${CMAKE_CURRENT_LIST_DIR}/master_paths.txt" ABSOLUTE)
if(NOT EXISTS "${_path_list}" OR IS_DIRECTORY "${_path_list}")
    message(FATAL_ERROR "PATCHMAKER_PATH_LIST: no such file: ${_path_list}")
endif()
# The table's own tests expect the shipped counts; they look here to know whether to run.
if(_path_list STREQUAL _shipped_path_list)
    set_property(GLOBAL PROPERTY PATCHMAKER_SHIPPED_PATH_LIST ON)
else()
    set_property(GLOBAL PROPERTY PATCHMAKER_SHIPPED_PATH_LIST OFF)
endif()

if(NOT CMAKE_CROSSCOMPILING)
    set(_list_tool "$<TARGET_FILE:embed_path_list>")
    set(_list_tool_depends embed_path_list)
elseif(PATCHMAKER_HOST_LIST_TOOL)
    set(_list_tool "${PATCHMAKER_HOST_LIST_TOOL}")
    set(_list_tool_depends "${PATCHMAKER_HOST_LIST_TOOL}")
    add_custom_target(host_embed_path_list)
else()
    include(ExternalProject)
    set(_host_build "${CMAKE_BINARY_DIR}/host-tools")
    set(_list_tool "${_host_build}/src/catalogue/embed_path_list")
    ExternalProject_Add(host_embed_path_list
        SOURCE_DIR "${PROJECT_SOURCE_DIR}"
        BINARY_DIR "${_host_build}"
        CMAKE_GENERATOR "${CMAKE_GENERATOR}"
        CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DPATCHMAKER_TESTS=OFF
                   "-DPATCHMAKER_PATH_LIST=${_path_list}"
        BUILD_COMMAND "${CMAKE_COMMAND}" --build "${_host_build}" --target embed_path_list
        BUILD_ALWAYS ON
        BUILD_BYPRODUCTS "${_list_tool}"
        INSTALL_COMMAND ""
        USES_TERMINAL_BUILD ON)
    set(_list_tool_depends host_embed_path_list "${_list_tool}")
endif()

set(MASTER_PATHS_CPP "${CMAKE_CURRENT_BINARY_DIR}/master_paths.cpp")
add_custom_command(
    OUTPUT "${MASTER_PATHS_CPP}"
    COMMAND "${_list_tool}" "${_path_list}" "${MASTER_PATHS_CPP}"
    DEPENDS "${_path_list}" ${_list_tool_depends}
    COMMENT "Checking and embedding path list ${_path_list}"
    VERBATIM)
