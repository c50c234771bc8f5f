# Turns a path list (one row per line) into the C++ source that defines the built-in table, so
# the table is constant data of the program and nothing is read at run time. It needs nothing
# but CMake, so a cross build generates the source on the build machine like any other step.
#
#   cmake -DLIST=<list> -DOUTPUT=<source> [-DCHECK=ON] -P cmake/embed_path_list.cmake
#
# With CHECK=ON the list must first pass check_path_list.cmake, which stops at the first
# problem. The rows embedded are those that `patchmaker --paths` would load from the same file:
# lines end in LF or CR LF, and a byte-order mark at the start and blank lines hold no row.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED LIST OR NOT DEFINED OUTPUT)
    message(FATAL_ERROR
        " usage: cmake -DLIST=<list> -DOUTPUT=<source> [-DCHECK=ON] -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/check_path_list.cmake")
if(CHECK)
    check_path_list("${LIST}")
endif()

path_list_read("${LIST}" rows)
# Between an LF put first and one put last, every row then stands alone on its line.
string(REGEX REPLACE "\n\n+" "\n" rows "\n${rows}\n")
string(LENGTH "${rows}" length)
if(length EQUAL 1)
    # C++ has no empty arrays, and a table without rows could never name a file.
    message(FATAL_ERROR " ${LIST}: holds no paths")
endif()
math(EXPR length "${length} - 2")
string(SUBSTRING "${rows}" 1 ${length} rows)

# Whole-text replacements rather than a loop over rows: the 23,120 shipped rows take well under
# a second this way, and no ';', '[' or ']' in a row can upset a CMake list. A checked row is
# printable ASCII without '"' or '?', so the backslash is all that a string literal needs
# escaped; the shipped list is not checked during the build, so the quote is escaped all the same.
string(REPLACE "\\" "\\\\" rows "${rows}")
string(REPLACE "\"" "\\\"" rows "${rows}")
string(REPLACE "\n" "\",\n    \"" rows "${rows}")

get_filename_component(list_name "${LIST}" NAME)
file(WRITE "${OUTPUT}.tmp" "\
// Generated from ${list_name} by embed_path_list.cmake; change the list, not this file.
#include \"master_paths.h\"

const char* const master_paths[] = {
    \"${rows}\",
};

const uint32_t master_path_count =
    static_cast<uint32_t>(sizeof master_paths / sizeof master_paths[0]);
")
# Rewriting an unchanged source would recompile it and relink everything that uses it.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
