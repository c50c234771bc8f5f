# Checks a path list before it is embedded as the built-in table, and stops at the first
# offending row with its line number, its text and the rule it breaks.
#
# On its own:   cmake -DLIST=my_paths.txt -P cmake/check_path_list.cmake
# From CMake:   include(check_path_list.cmake) and call check_path_list(<file>).
#
# The rules, all judged with letter case ignored where names are compared:
# - one row per line; lines end in LF or CR LF, and the last line end may be missing;
# - a row is 9 to 34 bytes of letters, digits, backslash and . _ - space ! # $ & ( ) @;
# - backslashes separate components: at most 3, none leading, trailing or doubled, and no
#   component is "." or "..";
# - the top-level directory is spelled in lower case, and each directory is spelled the same
#   way in every row that passes through it;
# - no two rows are equal, no row is the beginning of another, and no row names a directory
#   that holds another row;
# - rows ascend when compared byte by byte with A-Z folded to a-z, except that one row may
#   stand out of place: removing it leaves the others ascending.
# When several rows break rules, the one with the lowest line number is reported.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.25)
endif()

# A row that keeps every rule a row can break on its own matches this (when its length is
# right and no component is "." or ".."); only other rows need the rule-by-rule look.
set(_path_list_name "[-A-Za-z0-9._ !#$&()@]+")
set(_path_list_deeper "\\\\${_path_list_name}")
string(CONCAT _path_list_plain "^${_path_list_name}$|"
    "^[-a-z0-9._ !#$&()@]+${_path_list_deeper}(${_path_list_deeper})?(${_path_list_deeper})?$")
set(_path_list_dots "(^|\\\\)\\.\\.?(\\\\|$)")

# Keeps the earliest violation seen so far in the caller's _path_list_* variables.
function(_path_list_offend line row rule)
    if(line LESS _path_list_line)
        set(_path_list_line ${line} PARENT_SCOPE)
        set(_path_list_row "${row}" PARENT_SCOPE)
        set(_path_list_rule "${rule}" PARENT_SCOPE)
    endif()
endfunction()

# Line number (from 1) of the line holding byte offset `at` of `content`.
function(_path_list_line_at content at out_line out_start)
    string(SUBSTRING "${content}" 0 ${at} head)
    string(REGEX MATCHALL "\n" breaks "${head}")
    list(LENGTH breaks count)
    math(EXPR line "${count} + 1")
    string(FIND "${head}" "\n" start REVERSE)
    math(EXPR start "${start} + 1")
    set(${out_line} ${line} PARENT_SCOPE)
    set(${out_start} ${start} PARENT_SCOPE)
endfunction()

# The first rule that `row` breaks on its own, or "" when it keeps them all.
function(_path_list_row_rule row out_rule)
    set(rule "")
    string(LENGTH "${row}" length)
    string(REPLACE "\\" "" bare "${row}")
    if(NOT bare MATCHES "^[-A-Za-z0-9._ !#$&()@]*$")
        string(REGEX MATCH "[^-A-Za-z0-9._ !#$&()@]" bad "${bare}")
        if(bad MATCHES "^[ -~]$")
            set(what "character '${bad}'")
        else()
            string(HEX "${bad}" hex)
            set(what "byte 0x${hex}")
        endif()
        string(CONCAT rule "${what} is not allowed "
            "(only letters, digits, backslash and . _ - space ! # $ & ( ) @)")
    elseif(length LESS 9 OR length GREATER 34)
        set(rule "length ${length} is outside 9 to 34 bytes")
    elseif(row MATCHES "^\\\\|\\\\$|\\\\\\\\")
        set(rule "leading, trailing or doubled backslash")
    elseif(row MATCHES "\\\\.*\\\\.*\\\\.*\\\\")
        set(rule "more than 3 backslashes")
    elseif(row MATCHES "${_path_list_dots}")
        set(rule "\".\" or \"..\" component")
    elseif(row MATCHES "^([^\\\\]*[A-Z][^\\\\]*)\\\\")
        set(rule "top-level directory \"${CMAKE_MATCH_1}\" is not in lower case")
    endif()
    set(${out_rule} "${rule}" PARENT_SCOPE)
endfunction()

# Finds the first line that a CMake list cannot hold as one element: ';', '[' and ']' would
# split or join elements, and a backslash before a line end would escape the separator.
function(_path_list_unsplittable content out_at)
    set(cut -1)
    foreach(needle IN ITEMS "[" "]" "\\\n")
        string(FIND "${content}" "${needle}" at)
        if(at GREATER_EQUAL 0 AND (cut LESS 0 OR at LESS cut))
            set(cut ${at})
        endif()
    endforeach()
    # The semicolon cannot be passed through foreach, which would split it away.
    string(FIND "${content}" ";" at)
    if(at GREATER_EQUAL 0 AND (cut LESS 0 OR at LESS cut))
        set(cut ${at})
    endif()
    set(${out_at} ${cut} PARENT_SCOPE)
endfunction()

# Checks the rows in file order: each row on its own, and the order with at most one row out
# of place. Appends "row<TAB>line" entries to the caller's `entries_var` for the checks that
# compare rows with each other.
function(_path_list_check_in_order rows entries_var)
    set(line 0)
    set(kept_key "")
    set(kept_line 0)
    set(kept_row "")
    set(before_kept_key "")
    set(stray_line 0)
    set(entries "")
    set(chunk "")
    foreach(row IN LISTS rows)
        math(EXPR line "${line} + 1")
        string(LENGTH "${row}" length)
        if(length LESS 9 OR length GREATER 34 OR NOT row MATCHES "${_path_list_plain}"
           OR row MATCHES "${_path_list_dots}")
            _path_list_row_rule("${row}" rule)
            _path_list_offend(${line} "${row}" "${rule}")
        endif()
        # Growing one long string row by row costs quadratic time; gather rows in chunks.
        string(APPEND chunk "${row}\t${line};")
        math(EXPR in_chunk "${line} % 256")
        if(in_chunk EQUAL 0)
            string(APPEND entries "${chunk}")
            set(chunk "")
        endif()

        string(TOLOWER "${row}" key)
        if(line EQUAL 1 OR kept_key STRLESS key)
            set(before_kept_key "${kept_key}")
        elseif(key STREQUAL kept_key)
            # A repeated row; the comparison of neighbours in sorted order reports it.
            continue()
        elseif(stray_line EQUAL 0)
            # Keep whichever of the two leaves the smaller last row, as that lets the most
            # rows follow: drop the kept row if this one still follows the row before it.
            if(kept_line EQUAL 1 OR before_kept_key STRLESS key)
                set(stray_line ${kept_line})
            else()
                set(stray_line ${line})
                continue()
            endif()
        else()
            string(CONCAT rule "out of order: sorts before line ${kept_line} \"${kept_row}\" "
                "with letter case ignored, and line ${stray_line} already stands out of place "
                "(only one row may)")
            _path_list_offend(${line} "${row}" "${rule}")
            set(before_kept_key "${kept_key}")
        endif()
        set(kept_key "${key}")
        set(kept_line ${line})
        set(kept_row "${row}")
    endforeach()
    string(APPEND entries "${chunk}")
    string(REGEX REPLACE ";$" "" entries "${entries}")
    set(${entries_var} "${entries}" PARENT_SCOPE)
    set(_path_list_line ${_path_list_line} PARENT_SCOPE)
    set(_path_list_row "${_path_list_row}" PARENT_SCOPE)
    set(_path_list_rule "${_path_list_rule}" PARENT_SCOPE)
endfunction()

# Walks the components of two directory paths while they match with letter case ignored, and
# returns the first path that the two spell differently (in each spelling), or "" if none.
function(_path_list_compare_dirs dir other_dir out out_other)
    string(REPLACE "\\" ";" parts "${dir}")
    string(REPLACE "\\" ";" other_parts "${other_dir}")
    set(path "")
    set(other_path "")
    set(${out} "" PARENT_SCOPE)
    foreach(part other_part IN ZIP_LISTS parts other_parts)
        if(NOT DEFINED part OR NOT DEFINED other_part)
            break()
        endif()
        string(TOLOWER "${part}" key)
        string(TOLOWER "${other_part}" other_key)
        if(NOT key STREQUAL other_key)
            break()
        endif()
        string(APPEND path "${part}")
        string(APPEND other_path "${other_part}")
        if(NOT part STREQUAL other_part)
            set(${out} "${path}" PARENT_SCOPE)
            set(${out_other} "${other_path}" PARENT_SCOPE)
            break()
        endif()
        string(APPEND path "\\")
        string(APPEND other_path "\\")
    endforeach()
endfunction()

# Sets late_* and early_* in the caller to the row later and earlier in the file of two rows,
# with their line numbers and directory parts.
function(_path_list_later row line other_row other_line)
    if(line LESS other_line)
        set(late_line ${other_line} PARENT_SCOPE)
        set(late_row "${other_row}" PARENT_SCOPE)
        set(early_line ${line} PARENT_SCOPE)
        set(early_row "${row}" PARENT_SCOPE)
        _path_list_dir("${other_row}" late_dir)
        _path_list_dir("${row}" early_dir)
    else()
        set(late_line ${line} PARENT_SCOPE)
        set(late_row "${row}" PARENT_SCOPE)
        set(early_line ${other_line} PARENT_SCOPE)
        set(early_row "${other_row}" PARENT_SCOPE)
        _path_list_dir("${row}" late_dir)
        _path_list_dir("${other_row}" early_dir)
    endif()
    set(late_dir "${late_dir}" PARENT_SCOPE)
    set(early_dir "${early_dir}" PARENT_SCOPE)
endfunction()

# The directory part of a row: everything before its last backslash, or "" for a bare name.
function(_path_list_dir row out)
    set(dir "")
    if(row MATCHES "^(.*)\\\\[^\\\\]*$")
        set(dir "${CMAKE_MATCH_1}")
    endif()
    set(${out} "${dir}" PARENT_SCOPE)
endfunction()

# Compares neighbours in case-insensitive sorted order, where equal rows, a row that begins
# the next one and two spellings of one directory all end up side by side. Of two rows, the
# one later in the file is named, except for the row that begins another.
function(_path_list_check_sorted entries)
    list(SORT entries COMPARE STRING CASE INSENSITIVE)
    set(prev_key "")
    set(prev_dir "")
    set(prev_row "")
    set(prev_line 0)
    foreach(entry IN LISTS entries)
        string(REGEX MATCH "^(.*)\t(.*)$" entry "${entry}")
        set(row "${CMAKE_MATCH_1}")
        set(line ${CMAKE_MATCH_2})
        string(TOLOWER "${row}" key)
        set(dir "")
        if(row MATCHES "^(.*)\\\\[^\\\\]*$")
            set(dir "${CMAKE_MATCH_1}")
        endif()
        # An empty previous key begins every row; the first row has nothing to compare with.
        string(FIND "${key}" "${prev_key}" at)
        if(at EQUAL 0 AND prev_line GREATER 0)
            if(key STREQUAL prev_key)
                _path_list_later("${row}" ${line} "${prev_row}" ${prev_line})
                _path_list_offend(${late_line} "${late_row}"
                    "same as line ${early_line} \"${early_row}\" with letter case ignored")
            else()
                string(LENGTH "${prev_key}" length)
                string(SUBSTRING "${key}" ${length} 1 next)
                if(next STREQUAL "\\")
                    set(rule "names a directory that holds line ${line} \"${row}\"")
                else()
                    set(rule "is the beginning of line ${line} \"${row}\"")
                endif()
                _path_list_offend(${prev_line} "${prev_row}" "${rule}")
            endif()
        endif()
        if(NOT dir STREQUAL prev_dir AND prev_line GREATER 0)
            _path_list_later("${row}" ${line} "${prev_row}" ${prev_line})
            _path_list_compare_dirs("${late_dir}" "${early_dir}" spelled spelled_early)
            if(spelled)
                string(CONCAT rule "directory \"${spelled}\" is spelled \"${spelled_early}\" "
                    "on line ${early_line} \"${early_row}\"")
                _path_list_offend(${late_line} "${late_row}" "${rule}")
            endif()
        endif()
        set(prev_key "${key}")
        set(prev_dir "${dir}")
        set(prev_row "${row}")
        set(prev_line ${line})
    endforeach()
    set(_path_list_line ${_path_list_line} PARENT_SCOPE)
    set(_path_list_row "${_path_list_row}" PARENT_SCOPE)
    set(_path_list_rule "${_path_list_rule}" PARENT_SCOPE)
endfunction()

# Stops with a fatal error naming the first offending row of list_file, if there is one.
function(check_path_list list_file)
    if(NOT EXISTS "${list_file}" OR IS_DIRECTORY "${list_file}")
        message(FATAL_ERROR " ${list_file}: no such path list")
    endif()
    file(READ "${list_file}" content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REGEX REPLACE "\n$" "" content "${content}")
    if(content STREQUAL "")
        message(FATAL_ERROR " ${list_file}: the path list has no rows")
    endif()

    set(_path_list_line 2147483647)
    _path_list_unsplittable("${content}" cut)
    if(cut GREATER_EQUAL 0)
        # That line breaks a rule anyway; check only the lines above it as a list.
        _path_list_line_at("${content}" ${cut} cut_line cut_start)
        string(SUBSTRING "${content}" ${cut_start} -1 rest)
        string(FIND "${rest}" "\n" end)
        string(SUBSTRING "${rest}" 0 ${end} cut_row)
        _path_list_row_rule("${cut_row}" rule)
        _path_list_offend(${cut_line} "${cut_row}" "${rule}")
        set(above "")
        if(cut_start GREATER 0)
            math(EXPR length "${cut_start} - 1")
            string(SUBSTRING "${content}" 0 ${length} above)
        endif()
        set(content "${above}")
    endif()
    if(NOT content STREQUAL "")
        string(REPLACE "\n" ";" rows "${content}")
        _path_list_check_in_order("${rows}" entries)
        _path_list_check_sorted("${entries}")
    endif()
    if(_path_list_line LESS 2147483647)
        message(FATAL_ERROR
            " ${list_file}:${_path_list_line}: row \"${_path_list_row}\": ${_path_list_rule}")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT DEFINED LIST)
        message(FATAL_ERROR " usage: cmake -DLIST=<path list> -P ${CMAKE_CURRENT_LIST_FILE}")
    endif()
    check_path_list("${LIST}")
    message(STATUS "${LIST}: every row keeps the rules")
endif()
