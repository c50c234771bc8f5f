# Tests of the built-in path table, included from tests/unit/CMakeLists.txt.
#
# The shipped table's figures are written once, in src/catalogue/master_paths_facts.txt.
# tools/check_master_paths.py checks the shipped list file against them, and master_paths_test
# checks the embedded table against them; the latter runs only when the shipped list is
# embedded, as another list has other figures. check_master_paths.py also checks the shipped
# table's shape (its order, lengths, characters and folder spelling), which the
# path_list.Shape* tests try on small lists. The other path_list.* tests run the build step
# that checks and embeds a list (embed_path_list) on the shipped table, on the bounds and on a
# few lists of their own; path_list_test runs it on every case of
# fixtures/path_lists/list_rule_cases.txt beside the parser.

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
set(_embed_tool $<TARGET_FILE:embed_path_list>)
set(_shape_script ${PROJECT_SOURCE_DIR}/tools/check_master_paths.py)
set(_case_script ${CMAKE_CURRENT_LIST_DIR}/path_list_case.cmake)
set(_case_dir ${CMAKE_CURRENT_BINARY_DIR}/path_list_cases)

# Registers path_list.<test> running <script> (embed_path_list or check_master_paths.py) on
# fixtures/path_lists/<list>.txt; further
# arguments (EXPECT_ERROR=..., EXPECT_SOURCE=..., CRLF=ON, NO_FINAL_LF=ON) go to
# path_list_case.cmake.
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

add_test(NAME path_list.RefusesListsPastTheirBounds
    COMMAND ${CMAKE_COMMAND} -DTOOL=${_embed_tool}
            -DPYTHON=${Python3_EXECUTABLE}
            -DWORK_DIR=${_case_dir}/RefusesListsPastTheirBounds
            -P ${CMAKE_CURRENT_LIST_DIR}/path_list_bounds.cmake)
add_test(NAME path_list.AcceptsShippedTable
    COMMAND embed_path_list ${PROJECT_SOURCE_DIR}/src/catalogue/master_paths.txt
            ${_case_dir}/AcceptsShippedTable.cpp)

# The case table writes every list with an LF at its end; these need a file without one.
add_path_list_test(AcceptsLastLineWithoutEnd ${_embed_tool} good NO_FINAL_LF=ON)
add_path_list_test(RefusesCrEndingTheFile ${_embed_tool} good CRLF=ON NO_FINAL_LF=ON
    "EXPECT_ERROR=:16: \"text\\english\\QUOTES.TXT\\x0D\" has the control character 0x0D at position 24")

add_path_list_test(EmbedsRowsAsEscapedLiterals ${_embed_tool} good
    EXPECT_SOURCE=${_path_lists}/good_embedded.cpp)
add_path_list_test(EmbedsCrLfListAlike ${_embed_tool} good CRLF=ON
    EXPECT_SOURCE=${_path_lists}/good_embedded.cpp)
add_path_list_test(EmbedsListWithoutLastLineEndAlike ${_embed_tool} good NO_FINAL_LF=ON
    EXPECT_SOURCE=${_path_lists}/good_embedded.cpp)
add_path_list_test(EmbeddingStopsAtFirstProblem ${_embed_tool} duplicate
    "EXPECT_ERROR=:3: \"data\\ai.txt\" repeats line 2 \"data\\AI.TXT\" with letter case ignored")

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
