# Checks a path list before it is embedded as the built-in table. It applies the rules that
# `patchmaker --paths` applies to a list it reads at run time, with the same messages, so a list
# that the build accepts is never refused at run time and the reverse. It stops at the first
# problem. tests/fixtures/path_lists/list_rule_cases.txt holds the cases that both sides run.
#
# On its own:   cmake -DLIST=my_paths.txt -P cmake/check_path_list.cmake
# From CMake:   include(check_path_list.cmake) and call check_path_list(<file>);
#               path_list_read(<file> <variable>) reads a list as the loader does.
#
# The list holds one row a line. A line ends in LF or CR LF (a CR counts only right before an
# LF) and the last one may lack its end. A UTF-8 byte-order mark at the very start is skipped,
# and so are blank lines, though line numbers count them. Nothing else is trimmed. A forward
# slash is a folder separator, as on Windows, and becomes a backslash.
#
# The file is refused when it is larger than 64 MiB, holds a NUL byte, or holds more than
# 1,000,000 rows or none. Otherwise a row is refused, by the first of these rules it breaks, when
#  1. it is longer than 255 bytes;
#  2. it has a byte outside printable ASCII (0x20 to 0x7E), told with its position from 1 (the
#     program names a character above 0x7F as text; this check knows only its first byte);
#  3. it starts with a backslash;
#  4. it has a colon;
#  5. it has one of < > " | ? *;
#  6. one of its components (the parts between backslashes), the first one wins, is empty, is
#     "." or "..", is a Windows device name (the part before its first dot, less the spaces at
#     that part's end, is con, prn, aux, nul, conin$, conout$, com0 to com9 or lpt0 to lpt9 in
#     any letter case; the superscript-digit forms of com and lpt are not ASCII, so rule 2
#     refuses them), or ends in a dot or a space;
#  7. it is patch000.dat, 00000000.tmp or FileList.txt in any letter case: the run writes those;
# and then, with A-Z folded to a-z, when
#  8. it repeats an earlier row;
#  9. it names a folder that holds an earlier row;
# 10. it lies in a folder that an earlier row names as a file.
# Of two rows, the later one has the problem. The lowest line with a problem is reported; on
# that line, a rule of the row on its own comes before a clash with another row, and of several
# clashes the one with the earliest other row is reported.
#
# A message reads FILE:LINE: "ROW" PROBLEM, or FILE: PROBLEM for the file as a whole. A row is
# shown with each byte outside printable ASCII as \xNN, and cut to its first 60 bytes and "..."
# when it is longer than 80 bytes. The shipped table keeps a stricter shape of its own (its
# order, lengths, characters and folder spelling), which tools/check_master_paths.py checks.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.25)
endif()

set(_path_list_max_size 67108864)
set(_path_list_max_rows 1000000)
set(_path_list_max_length 255)

# A CMake list splits at ';' and keeps what stands between '[' and ']' together, so rows go into
# lists with these control characters standing in for them. Only rows of printable ASCII go into
# lists, so a stand-in never meets a byte of its own.
string(ASCII 1 _path_list_semicolon)
string(ASCII 2 _path_list_open)
string(ASCII 3 _path_list_close)

# Matches every line of folded, printable text that breaks a rule on its own, and a few that do
# not: a line longer than 255 bytes, a leading or doubled backslash, one of : / < > " | ? *, a
# component ending in a dot or a space (which takes in "." and ".."), a device name, or a name
# of the run's outputs. Only
# the lines it matches need the rule-by-rule look. A backslash before a line end never gets
# this far.
string(REPEAT "[^\n]" 256 _path_list_too_long)
string(CONCAT _path_list_suspect
    "${_path_list_too_long}|(^|\n)\\\\|\\\\\\\\|[:/<>\"|?*]|[. ](\\\\|\n|$)|"
    "(^|\n|\\\\)(con|prn|aux|nul|conin[$]|conout[$]|com[0-9]|lpt[0-9]) *([.\\\\\n]|$)|"
    "(^|\n)(patch000[.]dat|00000000[.]tmp|filelist[.]txt)(\n|$)")

function(_path_list_encode text out)
    string(REPLACE ";" "${_path_list_semicolon}" text "${text}")
    string(REPLACE "[" "${_path_list_open}" text "${text}")
    string(REPLACE "]" "${_path_list_close}" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(_path_list_decode text out)
    string(REPLACE "${_path_list_semicolon}" ";" text "${text}")
    string(REPLACE "${_path_list_open}" "[" text "${text}")
    string(REPLACE "${_path_list_close}" "]" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Stops the build with a message that follows the list's name.
function(_path_list_refuse list_file text)
    message(FATAL_ERROR " ${list_file}${text}")
endfunction()

# The number of the line that starts after the first `at` bytes of `text`.
function(_path_list_line_at text at out)
    string(SUBSTRING "${text}" 0 ${at} head)
    string(LENGTH "${head}" length)
    string(REPLACE "\n" "" head "${head}")
    string(LENGTH "${head}" bare)
    math(EXPR line "${length} - ${bare} + 1")
    set(${out} ${line} PARENT_SCOPE)
endfunction()

# A row as messages show it: each byte outside printable ASCII as \xNN, and a row longer than 80
# bytes cut to its first 60 bytes (before escaping) and "...".
function(_path_list_shown row out)
    string(LENGTH "${row}" length)
    set(tail "")
    if(length GREATER 80)
        string(SUBSTRING "${row}" 0 60 row)
        set(tail "...")
    endif()
    while(row MATCHES "[^ -~]")
        set(byte "${CMAKE_MATCH_0}")
        string(HEX "${byte}" hex)
        string(TOUPPER "${hex}" hex)
        string(REPLACE "${byte}" "\\x${hex}" row "${row}")
    endwhile()
    set(${out} "${row}${tail}" PARENT_SCOPE)
endfunction()

# The first problem among the components of a row of printable ASCII, or "".
function(_path_list_component_problem row out)
    _path_list_encode("${row}" row)
    string(REPLACE "\\" ";" components "${row}")
    set(problem "")
    foreach(component IN LISTS components)
        _path_list_decode("${component}" component)
        # Windows opens a device whatever follows the name's first dot, and drops the spaces
        # before that dot: "aux", "Aux.txt" and "nul .msg" are all devices.
        string(REGEX REPLACE "[.].*" "" base "${component}")
        string(REGEX REPLACE " +$" "" base "${base}")
        string(TOLOWER "${base}" base)
        if(component STREQUAL "")
            set(problem "has an empty component")
        elseif(component STREQUAL "." OR component STREQUAL "..")
            set(problem "has a \"${component}\" component")
        elseif(base MATCHES "^(con|prn|aux|nul|conin[$]|conout[$]|com[0-9]|lpt[0-9])$")
            set(problem "has the component \"${component}\", a device name on Windows")
        elseif(component MATCHES "[.]$")
            set(problem "has the component \"${component}\", which ends in a dot")
        elseif(component MATCHES " $")
            set(problem "has the component \"${component}\", which ends in a space")
        endif()
        if(NOT problem STREQUAL "")
            break()
        endif()
    endforeach()
    set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# The first rule that a row breaks on its own, or "" when it keeps them all.
function(_path_list_row_problem row out)
    string(LENGTH "${row}" length)
    set(problem "")
    if(length GREATER _path_list_max_length)
        set(problem "is ${length} bytes long, more than ${_path_list_max_length}")
    elseif(row MATCHES "[^ -~]")
        # The leftmost byte that matches is also the first of its value in the row.
        set(byte "${CMAKE_MATCH_0}")
        string(FIND "${row}" "${byte}" at)
        math(EXPR at "${at} + 1")
        string(HEX "${byte}" hex)
        string(TOUPPER "${hex}" hex)
        set(problem "has the control character 0x${hex} at position ${at}")
    elseif(row MATCHES "^\\\\")
        set(problem "is absolute")
    elseif(row MATCHES ":")
        set(problem "has a drive letter or colon")
    elseif(row MATCHES "/")
        set(problem "has a forward slash; only backslashes separate its components")
    elseif(row MATCHES "[<>\"|?*]")
        string(CONCAT problem "has the character '${CMAKE_MATCH_0}', "
            "which Windows does not allow in a name")
    else()
        _path_list_component_problem("${row}" problem)
        string(TOLOWER "${row}" folded)
        if(problem STREQUAL "" AND folded MATCHES "^(patch000[.]dat|00000000[.]tmp|filelist[.]txt)$")
            set(problem "names a file that patchmaker writes itself")
        endif()
    endif()
    set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Reads a path list as the program's loader does: the text with the CR of each CR LF and a
# byte-order mark at the very start left out. Stops the build when the file is missing, larger
# than 64 MiB or holds a NUL byte.
function(path_list_read list_file out)
    if(NOT EXISTS "${list_file}" OR IS_DIRECTORY "${list_file}")
        _path_list_refuse("${list_file}" ": no such path list")
    endif()
    file(SIZE "${list_file}" size)
    if(size GREATER _path_list_max_size)
        _path_list_refuse("${list_file}" ": is larger than 64 MiB")
    endif()
    # file(READ) drops a CR at the end of every line it reads, the last one too; only the last
    # line can end in a CR that no LF follows, so that one CR goes back.
    file(READ "${list_file}" text)
    if(size GREATER 0)
        math(EXPR last "${size} - 1")
        file(READ "${list_file}" last_byte OFFSET ${last} HEX)
        if(last_byte STREQUAL "0d")
            string(APPEND text "\r")
        endif()
    endif()
    # The language has no escape for a NUL byte, but a JSON string can hold one.
    string(JSON nul GET [=[["\u0000"]]=] 0)
    string(FIND "${text}" "${nul}" at)
    if(at GREATER_EQUAL 0)
        _path_list_line_at("${text}" ${at} line)
        _path_list_refuse("${list_file}" ":${line}: has a NUL byte")
    endif()
    string(SUBSTRING "${text}" 0 3 head)
    string(HEX "${head}" head)
    if(head STREQUAL "efbbbf")
        string(SUBSTRING "${text}" 3 -1 text)
    endif()
    # A forward slash separates folders, as on Windows.
    string(REPLACE "/" "\\" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Sets line, row and problem in the caller to the first row of `text` (folded text in `folded`)
# that breaks a rule on its own, or line to 0 when every row keeps them. The text is printable
# ASCII with stand-ins, and no row ends in a backslash.
function(_path_list_first_row_problem text folded)
    set(line 0)
    set(row "")
    set(problem "")
    if(folded MATCHES "${_path_list_suspect}")
        string(REPLACE "\n" ";" keys "${folded}")
        string(REPLACE "\n" ";" rows "${text}")
        set(at 0)
        foreach(key IN LISTS keys)
            math(EXPR at "${at} + 1")
            if(key MATCHES "${_path_list_suspect}")
                math(EXPR index "${at} - 1")
                list(GET rows ${index} row)
                _path_list_decode("${row}" row)
                _path_list_row_problem("${row}" problem)
                if(NOT problem STREQUAL "")
                    set(line ${at})
                    break()
                endif()
            endif()
        endforeach()
    endif()
    set(line ${line} PARENT_SCOPE)
    set(row "${row}" PARENT_SCOPE)
    set(problem "${problem}" PARENT_SCOPE)
endfunction()

# Whether any two of the folded rows in `keys` (blank ones left out) may clash: two are equal, or
# one names a folder that another lies in. Sorting in C++ answers this at once for a whole list;
# only a list that clashes needs the row-by-row look.
function(_path_list_may_clash keys out)
    set(rows "${keys}")
    list(REMOVE_DUPLICATES rows)
    list(LENGTH keys count)
    list(LENGTH rows row_count)
    # The folders that rows lie in, one level up at a time.
    set(folders "")
    set(level "${rows}")
    list(FILTER level INCLUDE REGEX "\\\\")
    while(NOT level STREQUAL "")
        list(TRANSFORM level REPLACE "\\\\[^\\\\]*$" "")
        list(REMOVE_DUPLICATES level)
        list(APPEND folders "${level}")
        list(FILTER level INCLUDE REGEX "\\\\")
    endwhile()
    list(REMOVE_DUPLICATES folders)
    list(LENGTH folders folder_count)
    if(folder_count GREATER 0)
        list(APPEND rows "${folders}")
        list(REMOVE_DUPLICATES rows)
    endif()
    list(LENGTH rows union_count)
    math(EXPR expected "${count} + ${folder_count}")
    if(union_count LESS expected)
        set(${out} ON PARENT_SCOPE)
    else()
        set(${out} OFF PARENT_SCOPE)
    endif()
endfunction()

# Sets line, other and clash in the caller to the earliest clash between the folded rows of
# `keys` (line i at index i - 1, blank ones empty): the line that has it, the earlier line it
# clashes with and "repeats", "holds" (names a folder that holds the other) or "lies in" (lies in
# a folder that the other names as a file). line is 0 when no rows clash.
function(_path_list_first_clash keys)
    # Growing one long string entry by entry costs quadratic time; gather entries in chunks.
    set(entries "")
    set(chunk "")
    set(line 0)
    foreach(key IN LISTS keys)
        math(EXPR line "${line} + 1")
        if(NOT key STREQUAL "")
            string(APPEND chunk "${key}\t${line};")
            math(EXPR in_chunk "${line} % 256")
            if(in_chunk EQUAL 0)
                string(APPEND entries "${chunk}")
                set(chunk "")
            endif()
        endif()
    endforeach()
    string(APPEND entries "${chunk}")
    list(REMOVE_ITEM entries "")
    list(SORT entries)

    # In sorted order a row comes before every row that begins with it, and those follow it
    # without a gap. The stack holds the rows that begin the current one, shorter ones below;
    # of equal rows it keeps the earliest, as a clash with a later copy is never the first.
    set(best_line 0)
    set(best_other 0)
    set(best_clash "")
    set(stack "")
    foreach(entry IN LISTS entries)
        string(FIND "${entry}" "\t" tab)
        string(SUBSTRING "${entry}" 0 ${tab} key)
        math(EXPR tab "${tab} + 1")
        string(SUBSTRING "${entry}" ${tab} -1 line)
        while(NOT stack STREQUAL "")
            list(GET stack -1 held)
            string(FIND "${held}" "\t" tab)
            string(SUBSTRING "${held}" 0 ${tab} held_key)
            string(FIND "${key}" "${held_key}" at)
            if(at EQUAL 0)
                break()
            endif()
            list(POP_BACK stack)
        endwhile()
        set(push ON)
        foreach(held IN LISTS stack)
            string(FIND "${held}" "\t" tab)
            string(SUBSTRING "${held}" 0 ${tab} held_key)
            math(EXPR tab "${tab} + 1")
            string(SUBSTRING "${held}" ${tab} -1 held_line)
            string(LENGTH "${held_key}" length)
            string(SUBSTRING "${key}" ${length} 1 next)
            if(next STREQUAL "")
                set(clash "repeats")
                set(later_clash "repeats")
                set(push OFF)
                if(line LESS held_line)
                    list(POP_BACK stack)
                    set(push ON)
                endif()
            elseif(next STREQUAL "\\")
                set(clash "holds")
                set(later_clash "lies in")
            else()
                continue()
            endif()
            # The clash belongs to the later of the two lines.
            if(line GREATER held_line)
                set(at ${line})
                set(other ${held_line})
                set(clash "${later_clash}")
            else()
                set(at ${held_line})
                set(other ${line})
            endif()
            if(best_line EQUAL 0 OR at LESS best_line OR
               (at EQUAL best_line AND other LESS best_other))
                set(best_line ${at})
                set(best_other ${other})
                set(best_clash "${clash}")
            endif()
        endforeach()
        if(push)
            list(APPEND stack "${key}\t${line}")
        endif()
    endforeach()
    set(line ${best_line} PARENT_SCOPE)
    set(other ${best_other} PARENT_SCOPE)
    set(clash "${best_clash}" PARENT_SCOPE)
endfunction()

# Stops the build with a message naming the first problem of list_file, if it has one.
function(check_path_list list_file)
    path_list_read("${list_file}" text)

    # Rows are the lines that are not blank.
    string(REGEX REPLACE "\n\n+" "\n" rows "\n${text}\n")
    string(LENGTH "${rows}" length)
    string(REPLACE "\n" "" bare "${rows}")
    string(LENGTH "${bare}" bare_length)
    math(EXPR row_count "${length} - ${bare_length} - 1")
    if(row_count EQUAL 0)
        _path_list_refuse("${list_file}" ": holds no paths")
    elseif(row_count GREATER _path_list_max_rows)
        _path_list_refuse("${list_file}" ": has more than ${_path_list_max_rows} rows")
    endif()

    # A row with a byte outside printable ASCII, or one ending in a backslash (which would
    # escape the list separator after it), cannot go into a list as it is. It breaks a rule of
    # its own anyway, so only the lines above the first such row go into lists.
    if(NOT text MATCHES "\n$")
        string(APPEND text "\n")
    endif()
    set(cut -1)
    if(text MATCHES "[^ -~\n]")
        string(FIND "${text}" "${CMAKE_MATCH_0}" cut)
    endif()
    string(FIND "${text}" "\\\n" at)
    if(at GREATER_EQUAL 0 AND (cut LESS 0 OR at LESS cut))
        set(cut ${at})
    endif()
    set(cut_line 0)
    if(cut GREATER_EQUAL 0)
        _path_list_line_at("${text}" ${cut} cut_line)
        string(SUBSTRING "${text}" 0 ${cut} head)
        string(FIND "${head}" "\n" start REVERSE)
        math(EXPR start "${start} + 1")
        string(SUBSTRING "${text}" ${start} -1 cut_row)
        string(FIND "${cut_row}" "\n" end)
        string(SUBSTRING "${cut_row}" 0 ${end} cut_row)
        _path_list_row_problem("${cut_row}" cut_problem)
        string(SUBSTRING "${text}" 0 ${start} text)
    endif()

    _path_list_encode("${text}" text)
    string(TOLOWER "${text}" folded)
    _path_list_first_row_problem("${text}" "${folded}")
    string(REPLACE "\n" ";" keys "${folded}")
    if(line GREATER 0)
        # Only the rows above can clash on an earlier line.
        math(EXPR above "${line} - 1")
        list(SUBLIST keys 0 ${above} keys)
    endif()
    set(rows "${keys}")
    list(FILTER rows EXCLUDE REGEX "^$")
    _path_list_may_clash("${rows}" may_clash)
    if(may_clash)
        set(row_line ${line})
        set(row_problem "${problem}")
        _path_list_first_clash("${keys}")
        if(line GREATER 0)
            string(REPLACE "\n" ";" rows "${text}")
            math(EXPR index "${line} - 1")
            list(GET rows ${index} row)
            _path_list_decode("${row}" row)
            math(EXPR index "${other} - 1")
            list(GET rows ${index} other_row)
            _path_list_decode("${other_row}" other_row)
            _path_list_shown("${other_row}" other_row)
            if(clash STREQUAL "repeats")
                set(problem "repeats line ${other} \"${other_row}\" with letter case ignored")
            elseif(clash STREQUAL "holds")
                set(problem "names a folder that holds line ${other} \"${other_row}\"")
            else()
                set(problem "lies in a folder that line ${other} \"${other_row}\" names as a file")
            endif()
        else()
            set(line ${row_line})
            set(problem "${row_problem}")
        endif()
    endif()
    if(line EQUAL 0 AND cut_line GREATER 0)
        set(line ${cut_line})
        set(row "${cut_row}")
        set(problem "${cut_problem}")
    endif()
    if(line GREATER 0)
        _path_list_shown("${row}" row)
        _path_list_refuse("${list_file}" ":${line}: \"${row}\" ${problem}")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT DEFINED LIST)
        message(FATAL_ERROR " usage: cmake -DLIST=<path list> -P ${CMAKE_CURRENT_LIST_FILE}")
    endif()
    check_path_list("${LIST}")
    message(STATUS "${LIST}: every row keeps the rules")
endif()
