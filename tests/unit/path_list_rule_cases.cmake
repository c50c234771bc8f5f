# Runs the shared cases of the path list rules (tests/fixtures/path_lists/list_rule_cases.txt,
# whose header describes the format) through the build-time check, and fails naming every case
# whose verdict or message differs. Registered by path_list_tests.cmake.
#
#   -DCASES=<table> -DCHECK_SCRIPT=<check_path_list.cmake> -DWORK_DIR=<dir>
#   [-DEMBED_CASE=<name> -DEMBED_SCRIPT=<embed_path_list.cmake> -DEXPECT_SOURCE=<file>]
#       instead, embed the list of that one case and compare the source with EXPECT_SOURCE
#
# Each case's list is written to WORK_DIR/<name>.txt, so a message names that file.

cmake_minimum_required(VERSION 3.25)

# A CMake list splits at ';', keeps what stands between '[' and ']' together, and takes a
# backslash before ';' as an escape; these stand in for them while the table is a list of lines.
# The table is printable ASCII, so no stand-in meets a byte of its own.
string(ASCII 1 semicolon)
string(ASCII 2 open)
string(ASCII 3 close)
string(ASCII 4 backslash)
# The language has no escape for a NUL byte, but a JSON string can hold one.
string(JSON nul GET [=[["\u0000"]]=] 0)

function(restore_marks text out)
    string(REPLACE "${semicolon}" ";" text "${text}")
    string(REPLACE "${open}" "[" text "${text}")
    string(REPLACE "${close}" "]" text "${text}")
    string(REPLACE "${backslash}" "\\" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# One line of a case as the bytes of its list file, but for <0x00>: a value handed back to the
# caller ends at its first NUL byte.
function(decode_line line out)
    restore_marks("${line}" line)
    if(line STREQUAL "<blank>")
        set(line "")
    endif()
    while(line MATCHES "<0x([0-9A-F][1-9A-F]|[1-9A-F]0)>")
        set(hex "${CMAKE_MATCH_1}")
        math(EXPR code "0x${hex}")
        string(ASCII ${code} byte)
        string(REPLACE "<0x${hex}>" "${byte}" line "${line}")
    endwhile()
    set(${out} "${line}" PARENT_SCOPE)
endfunction()

# Runs the check on one case's list; appends to the caller's `failures` when the outcome is not
# `expected` ("accepted", or the message after the file name).
function(run_case name list expected)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" "-DLIST=${list}" -P "${CHECK_SCRIPT}"
        RESULT_VARIABLE status
        OUTPUT_VARIABLE log
        ERROR_VARIABLE log)
    # The message is the line that names the list.
    set(got "accepted")
    if(NOT status EQUAL 0)
        set(got "${log}")
        string(FIND "${log}" "${list}" at)
        if(at GREATER_EQUAL 0)
            string(LENGTH "${list}" length)
            math(EXPR at "${at} + ${length}")
            string(SUBSTRING "${log}" ${at} -1 got)
            string(FIND "${got}" "\n" end)
            string(SUBSTRING "${got}" 0 ${end} got)
        endif()
    endif()
    if(NOT got STREQUAL expected)
        string(APPEND failures "${name}\n  expected: ${expected}\n  got:      ${got}\n")
        set(failures "${failures}" PARENT_SCOPE)
    endif()
endfunction()

file(READ "${CASES}" table)
if(table MATCHES "[^ -~\n]")
    message(FATAL_ERROR "${CASES}: a byte outside printable ASCII; write it as <0xNN>")
endif()
string(REPLACE ";" "${semicolon}" table "${table}")
string(REPLACE "[" "${open}" table "${table}")
string(REPLACE "]" "${close}" table "${table}")
string(REPLACE "\\" "${backslash}" table "${table}")
string(REPLACE "\n" ";" lines "${table}")

file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures "")
set(names "")
set(name "")
set(number 0)
foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(name STREQUAL "")
        if(line MATCHES "^== ([A-Z][A-Za-z0-9]*)$")
            set(name "${CMAKE_MATCH_1}")
            if(name IN_LIST names)
                message(FATAL_ERROR "${CASES}:${number}: a second case named ${name}")
            endif()
            list(APPEND names "${name}")
            set(content "")
        elseif(NOT line STREQUAL "" AND NOT line MATCHES "^#")
            message(FATAL_ERROR "${CASES}:${number}: neither a case, a comment nor blank")
        endif()
    elseif(line MATCHES "^-- (.+)$")
        set(expected "${CMAKE_MATCH_1}")
        restore_marks("${expected}" expected)
        # Regular expressions and string(REPLACE) stop at a NUL byte; finding and cutting do not.
        string(FIND "${content}" "<0x00>" at)
        while(at GREATER_EQUAL 0)
            string(SUBSTRING "${content}" 0 ${at} head)
            math(EXPR at "${at} + 6")
            string(SUBSTRING "${content}" ${at} -1 tail)
            set(content "${head}${nul}${tail}")
            string(FIND "${content}" "<0x00>" at)
        endwhile()
        set(list "${WORK_DIR}/${name}.txt")
        file(WRITE "${list}" "${content}")
        if(NOT DEFINED EMBED_CASE)
            run_case("${name}" "${list}" "${expected}")
        elseif(name STREQUAL EMBED_CASE)
            set(embed_list "${list}")
        endif()
        set(name "")
    elseif(line STREQUAL "")
        message(FATAL_ERROR "${CASES}:${number}: an empty line in case ${name}; write <blank>")
    else()
        decode_line("${line}" line)
        string(APPEND content "${line}\n")
    endif()
endforeach()
if(NOT name STREQUAL "")
    message(FATAL_ERROR "${CASES}: case ${name} has no \"--\" line")
endif()
list(LENGTH names count)

if(NOT DEFINED EMBED_CASE)
    if(NOT failures STREQUAL "")
        message(FATAL_ERROR "cases whose outcome differs:\n${failures}")
    endif()
    message(STATUS "${count} cases as expected")
    return()
endif()

if(NOT DEFINED embed_list)
    message(FATAL_ERROR "${CASES}: no case named ${EMBED_CASE}")
endif()
set(output "${WORK_DIR}/${EMBED_CASE}.cpp")
file(REMOVE "${output}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DLIST=${embed_list}" "-DOUTPUT=${output}" -DCHECK=ON
            -P "${EMBED_SCRIPT}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE log
    ERROR_VARIABLE log)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "embedding ${embed_list} failed:\n${log}")
endif()
file(READ "${EXPECT_SOURCE}" expected)
file(READ "${output}" actual)
if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${output} differs from ${EXPECT_SOURCE}:\n${actual}")
endif()
