# Runs one path-list test case: the build step that checks and embeds a list, or the shipped
# table's shape check, on one list, and compares what happened with what the case expects.
# Registered by path_list_tests.cmake.
#
#   -DSCRIPT=<the embed_path_list program, or check_master_paths.py>
#   -DLIST=<list> -DWORK_DIR=<dir>
#   [-DPYTHON=<interpreter>] runs a .py SCRIPT as SCRIPT --shape <list>
#   [-DCRLF=ON]             first rewrite the list with CR LF line ends
#   [-DNO_FINAL_LF=ON]      first drop the LF at the list's end (after CRLF, its CR stays)
#   [-DEXPECT_ERROR=<text>] the script must fail and print this text (with <semicolon> standing
#                           for ';'); without it, the script must pass
#   [-DEXPECT_SOURCE=<file>] (embedding) the generated source must equal this file

cmake_minimum_required(VERSION 3.25)

get_filename_component(name "${LIST}" NAME_WE)
file(MAKE_DIRECTORY "${WORK_DIR}")
set(list "${LIST}")
if(CRLF OR NO_FINAL_LF)
    # Same file name, so that a generated source can be compared with the LF one.
    file(READ "${LIST}" text)
    if(CRLF)
        string(REPLACE "\n" "\r\n" text "${text}")
    endif()
    if(NO_FINAL_LF)
        string(REGEX REPLACE "\n$" "" text "${text}")
    endif()
    set(list "${WORK_DIR}/rewritten/${name}.txt")
    file(WRITE "${list}" "${text}")
endif()
set(output "${WORK_DIR}/${name}.cpp")
file(REMOVE "${output}")

if(SCRIPT MATCHES "[.]py$")
    set(command "${PYTHON}" "${SCRIPT}" --shape "${list}")
else()
    set(command "${SCRIPT}" "${list}" "${output}")
endif()
execute_process(
    COMMAND ${command}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE log
    ERROR_VARIABLE log)

if(DEFINED EXPECT_ERROR)
    string(REPLACE "<semicolon>" ";" EXPECT_ERROR "${EXPECT_ERROR}")
    if(status EQUAL 0)
        message(FATAL_ERROR "expected a failure with\n  ${EXPECT_ERROR}\nbut it passed:\n${log}")
    endif()
    string(FIND "${log}" "${EXPECT_ERROR}" at)
    if(at LESS 0)
        message(FATAL_ERROR "expected the message\n  ${EXPECT_ERROR}\nbut got:\n${log}")
    endif()
    if(EXISTS "${output}")
        message(FATAL_ERROR "a rejected list still produced ${output}")
    endif()
elseif(NOT status EQUAL 0)
    message(FATAL_ERROR "expected the list to pass, but got:\n${log}")
endif()

if(DEFINED EXPECT_SOURCE)
    file(READ "${EXPECT_SOURCE}" expected)
    file(READ "${output}" actual)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "${output} differs from ${EXPECT_SOURCE}:\n${actual}")
    endif()
endif()
