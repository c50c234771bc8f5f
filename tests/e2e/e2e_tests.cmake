# End-to-end suites: GoogleTest executables that run a built patchmaker in temp directories.
#
# patchmaker_add_e2e_suite(NAME <target> [PROGRAM <path>] [LAUNCHER <path>] [NATIVE ON|OFF]
#                          [ENV "NAME=value;..."])
#   PROGRAM   the program under test; default: this build's patchmaker.
#   LAUNCHER  a loader the program is run through (e.g. to run a foreign build); default none.
#   NATIVE    whether POSIX signals, resource limits and user ids reach the program itself;
#             default ON without a launcher, OFF with one. The cases that need them are
#             compiled only into native suites.
#   ENV       variables set for the program on top of the test's own environment.
#   TEST_PREFIX  put before each test's name, so that two suites' tests stay apart in CTest.
#   PROPERTIES   more test properties, laid over the defaults.
#   SOURCES      more test sources for this suite alone.
# The suite's tests carry the label "e2e" unless PROPERTIES says otherwise.

include_guard(GLOBAL)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

set(PATCHMAKER_E2E_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "Sources of the e2e suites")

function(patchmaker_add_e2e_suite)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;PROGRAM;LAUNCHER;NATIVE;TEST_PREFIX"
        "ENV;PROPERTIES;SOURCES")
    if(NOT arg_NAME)
        message(FATAL_ERROR "patchmaker_add_e2e_suite: NAME is required")
    endif()
    if(NOT DEFINED arg_PROGRAM)
        set(arg_PROGRAM $<TARGET_FILE:patchmaker>)
        set(builds_program TRUE)
    endif()
    if(NOT DEFINED arg_NATIVE)
        if(arg_LAUNCHER)
            set(arg_NATIVE OFF)
        else()
            set(arg_NATIVE ON)
        endif()
    endif()

    set(dir ${PATCHMAKER_E2E_DIR})
    add_executable(${arg_NAME}
        ${dir}/harness.cpp
        ${dir}/patch_checker.cpp
        ${dir}/patch_mode_test.cpp
        ${dir}/listing_mode_test.cpp
        ${dir}/fault_test.cpp
        ${dir}/own_files_test.cpp
        ${dir}/threads_test.cpp
        ${arg_SOURCES})
    target_include_directories(${arg_NAME} PRIVATE ${dir})
    # The table comes from the catalogue library, so that expectations follow the rows.
    target_link_libraries(${arg_NAME} PRIVATE catalogue GTest::gtest_main ZLIB::ZLIB)
    target_compile_features(${arg_NAME} PRIVATE cxx_std_20)

    set(child_env "")
    foreach(setting IN LISTS arg_ENV)
        string(REPLACE "\\" "\\\\" setting "${setting}")
        string(REPLACE "\"" "\\\"" setting "${setting}")
        list(APPEND child_env "\"${setting}\"")
    endforeach()
    list(JOIN child_env "," child_env)
    if(arg_NATIVE)
        set(native 1)
    else()
        set(native 0)
    endif()
    # The checks of the shipped table's own figures are compiled only when that table is
    # embedded, as master_paths_test is built only then.
    get_property(shipped_table GLOBAL PROPERTY PATCHMAKER_SHIPPED_PATH_LIST)
    if(shipped_table)
        set(shipped_table 1)
    else()
        set(shipped_table 0)
    endif()
    target_compile_definitions(${arg_NAME} PRIVATE
        "PATCHMAKER_PROGRAM=\"${arg_PROGRAM}\""
        "PATCHMAKER_LAUNCHER=\"${arg_LAUNCHER}\""
        PATCHMAKER_E2E_NATIVE=${native}
        PATCHMAKER_SHIPPED_TABLE=${shipped_table}
        "PATCHMAKER_VERSION=\"${PROJECT_VERSION}\"")
    if(child_env)
        target_compile_definitions(${arg_NAME} PRIVATE "PATCHMAKER_CHILD_ENV=${child_env}")
    endif()
    if(builds_program)
        add_dependencies(${arg_NAME} patchmaker)
    endif()
    gtest_discover_tests(${arg_NAME} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${arg_TEST_PREFIX}"
        PROPERTIES LABELS e2e TIMEOUT 900 ${arg_PROPERTIES})
endfunction()

patchmaker_add_e2e_suite(NAME e2e_test)
