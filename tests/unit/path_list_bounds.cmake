# Checks the bounds of a path list in the build step that embeds one: a list of 1,000,000 rows
# passes the count and one of 1,000,001 does not, and a file a byte larger than 64 MiB is
# refused. The list within the count is then refused on line 1, which keeps the check quick and
# shows that it got past the count. Registered by path_list_tests.cmake.
#
#   -DTOOL=<embed_path_list> -DPYTHON=<interpreter> -DWORK_DIR=<dir>

cmake_minimum_required(VERSION 3.25)

set(list "${WORK_DIR}/bounds.txt")

# Runs the check on `list` and stops unless it fails with `expected` after the list's name.
function(expect_refusal what expected)
    execute_process(
        COMMAND "${TOOL}" "${list}" "${WORK_DIR}/bounds.cpp"
        RESULT_VARIABLE status
        OUTPUT_VARIABLE log
        ERROR_VARIABLE log)
    string(FIND "${log}" "${list}${expected}\n" at)
    if(status EQUAL 0 OR at LESS 0)
        message(FATAL_ERROR "${what}: expected\n  ${expected}\nbut got:\n${log}")
    endif()
endfunction()

file(MAKE_DIRECTORY "${WORK_DIR}")
string(REPEAT "a\n" 999999 rows)
file(WRITE "${list}" "a\\\n${rows}")
expect_refusal("1,000,000 rows" ":1: \"a\\\" has an empty component")
file(APPEND "${list}" "a\n")
expect_refusal("1,000,001 rows" ": has more than 1000000 rows")

# Sparse, so that it costs neither the time nor the disk to write.
execute_process(
    COMMAND "${PYTHON}" -c "import sys; open(sys.argv[1], 'wb').truncate(64 * 1024 * 1024 + 1)"
            "${list}"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot make a file of 64 MiB and a byte")
endif()
expect_refusal("64 MiB and a byte" ": is larger than 64 MiB")
file(REMOVE "${list}")
