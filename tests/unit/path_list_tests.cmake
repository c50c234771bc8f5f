# Tests of the built-in path table, included from tests/unit/CMakeLists.txt.
#
# The shipped table's figures are written once, in src/catalogue/master_paths_facts.txt.
# tools/check_master_paths.py checks the shipped list file against them, and master_paths_test
# checks the embedded table against them; the latter runs only when the shipped list is
# embedded, as another list has other figures. check_master_paths.py also checks the shipped
# table's shape (its order, lengths, characters and folder spelling), which the
# path_list.Shape* tests try on small lists. The other path_list.* tests run the list check
# (cmake/check_path_list.cmake, the one place the rules that every list keeps are written) and
# the embedding step on small lists, one list per rule.

set(_table_facts ${PROJECT_SOURCE_DIR}/src/catalogue/master_paths_facts.txt)
get_property(_shipped_list_embedded GLOBAL PROPERTY PATCHMAKER_SHIPPED_PATH_LIST)
if(_shipped_list_embedded)
    add_executable(master_paths_test ${CMAKE_CURRENT_LIST_DIR}/master_paths_test.cpp)
    target_link_libraries(master_paths_test PRIVATE catalogue test_support GTest::gtest_main)
    target_compile_definitions(master_paths_test PRIVATE
        "PATCHMAKER_TABLE_FACTS=\"${_table_facts}\"")
    gtest_discover_tests(master_paths_test DISCOVERY_TIMEOUT 60)
else()
    message(STATUS "master_paths_test left out: PATCHMAKER_PATH_LIST names another list")
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME MasterPaths.ShippedListFileHasEveryFigure
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/check_master_paths.py
            ${PROJECT_SOURCE_DIR}/src/catalogue/master_paths.txt ${_table_facts})

set(_path_lists ${CMAKE_CURRENT_LIST_DIR}/../fixtures/path_lists)
set(_check_script ${PROJECT_SOURCE_DIR}/cmake/check_path_list.cmake)
set(_embed_script ${PROJECT_SOURCE_DIR}/cmake/embed_path_list.cmake)
set(_shape_script ${PROJECT_SOURCE_DIR}/tools/check_master_paths.py)
set(_case_script ${CMAKE_CURRENT_LIST_DIR}/path_list_case.cmake)
set(_case_dir ${CMAKE_CURRENT_BINARY_DIR}/path_list_cases)

# Registers path_list.<test> running <script> on fixtures/path_lists/<list>.txt; further
# arguments (EXPECT_ERROR=..., EXPECT_SOURCE=..., CRLF=ON) go to path_list_case.cmake.
function(add_path_list_test test script list)
    set(options "")
    foreach(setting IN LISTS ARGN)
        list(APPEND options "-D${setting}")
    endforeach()
    add_test(NAME path_list.${test}
        COMMAND ${CMAKE_COMMAND} -DSCRIPT=${script} -DLIST=${_path_lists}/${list}.txt
                -DWORK_DIR=${_case_dir}/${test} -DPYTHON=${Python3_EXECUTABLE}
                ${options} -P ${_case_script})
endfunction()

# Registers path_list.<test>: the check must reject fixtures/path_lists/<list>.txt and print the
# message made of the remaining arguments: the line, the row and the rule it breaks.
function(add_path_list_rejection test list)
    string(JOIN "" message ${ARGN})
    add_path_list_test(${test} ${_check_script} ${list} "EXPECT_ERROR=${message}")
endfunction()

# A CMake list cannot carry a semicolon, so path_list_case.cmake turns <semicolon> into one.
set(_allowed " is not allowed (only letters, digits, backslash and . _ - space ! # $ & ( ) @)")
add_path_list_rejection(RejectsEmptyList empty ": the path list has no rows")
add_path_list_rejection(RejectsShortRow short_row
    ":2: row \"data\\A.T\": length 8 is outside 9 to 34 bytes")
add_path_list_rejection(RejectsLongRow long_row
    ":3: row \"sound\\Speech\\narrator\\NAR_DTH12.ACM\": length 35 is outside 9 to 34 bytes")
add_path_list_rejection(RejectsForwardSlash bad_character
    ":2: row \"art/scenery\\ROCK02.FRM\": character '/'" "${_allowed}")
add_path_list_rejection(RejectsControlByte control_byte
    ":2: row \"data\\AI\t.TXT\": byte 0x09" "${_allowed}")
add_path_list_rejection(RejectsSemicolonAtItsLine semicolon
    ":3: row \"data\\AI<semicolon>2.TXT\": character '<semicolon>'" "${_allowed}")
add_path_list_rejection(RejectsDoubledBackslash doubled_backslash
    ":2: row \"art\\\\scenery\\ROCK02.FRM\": leading, trailing or doubled backslash")
add_path_list_rejection(RejectsTrailingBackslash trailing_backslash
    ":2: row \"art\\scenery\\\": leading, trailing or doubled backslash")
add_path_list_rejection(RejectsFourBackslashes too_deep
    ":2: row \"art\\scenery\\old\\v1\\ROCK01.FRM\": more than 3 backslashes")
add_path_list_rejection(RejectsDotDotComponent dot_component
    ":2: row \"art\\scenery\\..\\ROCK02.FRM\": \".\" or \"..\" component")
add_path_list_rejection(RejectsUpperCaseTopDirectory upper_top_dir
    ":1: row \"Art\\scenery\\ROCK01.FRM\": top-level directory \"Art\" is not in lower case")
add_path_list_rejection(RejectsSecondSpellingOfDirectory dir_spelling
    ":3: row \"art\\Scenery\\ROCK03.FRM\": directory \"art\\Scenery\" is spelled "
    "\"art\\scenery\" on line 2 \"art\\scenery\\ROCK02.FRM\"")
add_path_list_rejection(RejectsRowEqualIgnoringCase duplicate
    ":3: row \"data\\ai.txt\": same as line 2 \"data\\AI.TXT\" with letter case ignored")
add_path_list_rejection(RejectsRowBeginningAnother prefix
    ":2: row \"data\\AI.TXT\": is the beginning of line 3 \"data\\AI.TXT.BAK\"")
add_path_list_rejection(RejectsRowNamingADirectory names_directory
    ":1: row \"art\\scenery\": names a directory that holds line 2 \"art\\scenery\\ROCK01.FRM\"")
add_path_list_rejection(RejectsSecondRowOutOfOrder two_out_of_order
    ":4: row \"art\\scenery\\ROCK02.FRM\": out of order: sorts before line 3 "
    "\"art\\scenery\\ROCK05.FRM\" with letter case ignored, and line 1 already stands out of "
    "place (only one row may)")
# The prefix fault on line 2 shows only when rows are compared; the slash on line 4 is found
# first, row by row, but the earlier line is the one to report.
add_path_list_rejection(ReportsEarliestLineOfAnyRule earliest_row
    ":2: row \"data\\AI.TXT\": is the beginning of line 3 \"data\\AI.TXT.BAK\"")

add_path_list_test(AcceptsOneRowStandingBack ${_check_script} good)
add_path_list_test(AcceptsOneRowStandingAhead ${_check_script} good_early_row)
add_path_list_test(AcceptsCrLfLineEnds ${_check_script} good CRLF=ON)
add_test(NAME path_list.AcceptsShippedTable
    COMMAND ${CMAKE_COMMAND} -DLIST=${PROJECT_SOURCE_DIR}/src/catalogue/master_paths.txt
            -P ${_check_script})

add_path_list_test(EmbedsRowsAsEscapedLiterals ${_embed_script} good
    EXPECT_SOURCE=${_path_lists}/good_embedded.cpp)
add_path_list_test(EmbedsCrLfListAlike ${_embed_script} good CRLF=ON
    EXPECT_SOURCE=${_path_lists}/good_embedded.cpp)
add_path_list_test(EmbeddingStopsAtOffendingRow ${_embed_script} duplicate
    "EXPECT_ERROR=:3: row \"data\\ai.txt\": same as line 2 \"data\\AI.TXT\"")

# The shipped table's shape, which only check_master_paths.py checks. A CMake list cannot carry
# a semicolon, so path_list_case.cmake turns <semicolon> into one.
function(add_shape_test test list)
    string(JOIN "" message ${ARGN})
    add_path_list_test(${test} ${_shape_script} ${list} "EXPECT_ERROR=${message}")
endfunction()
add_path_list_test(ShapeAllowsOneRowStandingBack ${_shape_script} good)
add_path_list_test(ShapeAllowsOneRowStandingAhead ${_shape_script} good_early_row)
add_shape_test(ShapeRefusesShortRow short_row
    "rows 9 to 34 bytes long: expected 'every row', actual 'line 2: data\\\\A.T'")
add_shape_test(ShapeRefusesLongRow long_row
    "rows 9 to 34 bytes long: expected 'every row', "
    "actual 'line 3: sound\\\\Speech\\\\narrator\\\\NAR_DTH12.ACM'")
add_shape_test(ShapeRefusesOtherCharacters semicolon
    "rows of letters, digits and \\._- !#$&()@ only: expected 'every row', "
    "actual 'line 3: data\\\\AI<semicolon>2.TXT'")
add_shape_test(ShapeRefusesFourBackslashes too_deep
    "rows with at most 3 backslashes: expected 'every row', "
    "actual 'line 2: art\\\\scenery\\\\old\\\\v1\\\\ROCK01.FRM'")
add_shape_test(ShapeRefusesUpperCaseTopFolder upper_top_dir
    "top-level folders in lower case: expected 'every row', "
    "actual 'line 1: Art\\\\scenery\\\\ROCK01.FRM'")
add_shape_test(ShapeRefusesSecondSpellingOfFolder dir_spelling
    "folders spelled one way: expected 'every row', "
    "actual 'line 3: art\\\\Scenery\\\\ROCK03.FRM spells art\\\\scenery'")
add_shape_test(ShapeRefusesRowBeginningAnother prefix
    "rows that begin no other row: expected 'every row', actual 'line 2: data\\\\AI.TXT'")
add_shape_test(ShapeRefusesSecondRowOutOfOrder two_out_of_order
    "rows ascending but for one: expected 'every row', "
    "actual 'line 4: art\\\\scenery\\\\ROCK02.FRM'")
