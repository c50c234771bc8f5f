# Included after e2e_tests.cmake, whose patchmaker_add_e2e_suite() it uses.
#
# The Windows build under test: when PATCHMAKER_WINDOWS_EXE names a cross-built patchmaker.exe
# (cmake --preset windows) and a 64-bit Wine loader is found, the native build gains a second
# end-to-end suite that runs the .exe under Wine, plus a test comparing both builds byte for
# byte, and the reader's end-to-end suite against patchinfo.exe from the same build. All of it
# carries the label "wine": `ctest -L wine` runs it alone.
#
# Wine runs with WINEDEBUG=-all and a private prefix under the build tree, so that nothing
# depends on the user's home. The prefix is made once by the fixture test wine_prefix_setup;
# every Wine test requires it, so parallel runs never race to create it.

set(PATCHMAKER_WINDOWS_EXE "" CACHE FILEPATH
    "A cross-built patchmaker.exe to test under Wine; empty for no Wine suite")

if(NOT PATCHMAKER_WINDOWS_EXE)
    return()
endif()

# Debian keeps the 64-bit loader off PATH, in /usr/lib/wine; elsewhere it is wine64 or wine.
find_program(PATCHMAKER_WINE NAMES wine64 wine HINTS /usr/lib/wine
    DOC "The Wine loader that runs patchmaker.exe")
find_program(PATCHMAKER_WINESERVER NAMES wineserver64 wineserver HINTS /usr/lib/wine
    DOC "The Wine server that the Wine suite keeps running")
if(NOT PATCHMAKER_WINE OR NOT PATCHMAKER_WINESERVER)
    message(WARNING "PATCHMAKER_WINDOWS_EXE is set but Wine was not found (package wine64): "
        "the Wine suite is left out")
    return()
endif()
if(NOT EXISTS "${PATCHMAKER_WINDOWS_EXE}")
    message(WARNING "${PATCHMAKER_WINDOWS_EXE} does not exist yet: build it before testing")
endif()
message(STATUS "Wine suite: ${PATCHMAKER_WINDOWS_EXE} under ${PATCHMAKER_WINE}")

set(PATCHMAKER_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(patchmaker_wine_env WINEPREFIX=${PATCHMAKER_WINEPREFIX} WINEDEBUG=-all)

# The fixture starts a Wine server that stays up until the cleanup test stops it, then creates
# and initialises the prefix (about 10 s and ~700 MB the first time; later runs reuse it). A
# server and its helper processes started by a test's own run would inherit that run's output
# pipes and keep them open for seconds after the program has ended, so they are started here,
# once, with no pipe of CTest's to hold.
add_test(NAME wine_prefix_setup
    COMMAND ${CMAKE_COMMAND} -E env ${patchmaker_wine_env} sh -c [[
mkdir -p "$WINEPREFIX" && "$0" -p </dev/null >/dev/null 2>&1 &&
    "$1" wineboot -i </dev/null >/dev/null 2>&1
]] ${PATCHMAKER_WINESERVER} ${PATCHMAKER_WINE})
add_test(NAME wine_prefix_cleanup
    COMMAND ${CMAKE_COMMAND} -E env ${patchmaker_wine_env} sh -c [["$0" -k || true]]
        ${PATCHMAKER_WINESERVER})
set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix LABELS wine)
set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix LABELS wine)

# The end-to-end suite again, against the .exe. Its cases that need POSIX signals, resource
# limits or user ids to reach the program are left out (NATIVE OFF); Ctrl-C through the
# console control handler is added.
patchmaker_add_e2e_suite(NAME e2e_wine_test
    PROGRAM ${PATCHMAKER_WINDOWS_EXE}
    LAUNCHER ${PATCHMAKER_WINE}
    NATIVE OFF
    ENV ${patchmaker_wine_env}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_interrupt_test.cpp
    TEST_PREFIX wine.
    PROPERTIES LABELS wine FIXTURES_REQUIRED wine_prefix)

add_executable(cross_platform_test ${CMAKE_CURRENT_LIST_DIR}/cross_platform_test.cpp)
target_link_libraries(cross_platform_test PRIVATE GTest::gtest_main)
target_compile_definitions(cross_platform_test PRIVATE
    PATCHMAKER_NATIVE="$<TARGET_FILE:patchmaker>"
    PATCHMAKER_WINDOWS="${PATCHMAKER_WINDOWS_EXE}"
    PATCHMAKER_WINE="${PATCHMAKER_WINE}"
    PATCHMAKER_WINEPREFIX="${PATCHMAKER_WINEPREFIX}")
target_compile_features(cross_platform_test PRIVATE cxx_std_20)
add_dependencies(cross_platform_test patchmaker)
gtest_discover_tests(cross_platform_test DISCOVERY_TIMEOUT 60 TEST_PREFIX wine.
    PROPERTIES LABELS wine FIXTURES_REQUIRED wine_prefix)

# The reader's end-to-end suite against patchinfo.exe, which the Windows build makes beside
# patchmaker.exe. The patch files it reads are made by this build's patchmaker. Its cases that
# need POSIX-only files (FIFOs, sockets, symbolic links) or process limits are left out, and
# those that need permission bits to bind are left out when the tests run as root.
cmake_path(GET PATCHMAKER_WINDOWS_EXE PARENT_PATH patchmaker_windows_dir)
cmake_path(APPEND patchmaker_windows_dir .. reader patchinfo.exe
    OUTPUT_VARIABLE patchinfo_windows_default)
cmake_path(NORMAL_PATH patchinfo_windows_default)
set(PATCHINFO_WINDOWS_EXE "${patchinfo_windows_default}" CACHE FILEPATH
    "The cross-built patchinfo.exe that the Wine suite tests")
set(reader_tests_dir ${CMAKE_CURRENT_LIST_DIR}/../reader)
add_executable(patchinfo_e2e_wine_test ${reader_tests_dir}/patchinfo_e2e_test.cpp
    ${reader_tests_dir}/patchinfo_extract_test.cpp)
target_include_directories(patchinfo_e2e_wine_test PRIVATE ${reader_tests_dir})
target_compile_definitions(patchinfo_e2e_wine_test PRIVATE
    PATCHINFO_PATH="${PATCHINFO_WINDOWS_EXE}"
    PATCHMAKER_PATH="$<TARGET_FILE:patchmaker>"
    PATCHINFO_LAUNCHER="${PATCHMAKER_WINE}"
    PATCHINFO_WINEPREFIX="${PATCHMAKER_WINEPREFIX}"
    PATCHINFO_WINDOWS=1)
target_link_libraries(patchinfo_e2e_wine_test PRIVATE catalogue patch_layout GTest::gtest_main
    ZLIB::ZLIB)
add_dependencies(patchinfo_e2e_wine_test patchmaker)
gtest_discover_tests(patchinfo_e2e_wine_test DISCOVERY_TIMEOUT 60 TEST_PREFIX wine.
    PROPERTIES LABELS wine FIXTURES_REQUIRED wine_prefix TIMEOUT 300)

# Each .exe must run on a stock Windows: any DLL beyond the system's would have to ship with it.
find_program(PATCHMAKER_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
if(PATCHMAKER_MINGW_OBJDUMP)
    foreach(check IN ITEMS "ExeNeedsOnlySystemDlls|${PATCHMAKER_WINDOWS_EXE}"
                           "PatchinfoExeNeedsOnlySystemDlls|${PATCHINFO_WINDOWS_EXE}")
        string(REPLACE "|" ";" check "${check}")
        list(GET check 0 check_name)
        list(GET check 1 check_exe)
        add_test(NAME wine.${check_name}
            COMMAND sh -c [[
dlls=$("$0" -p "$1" | sed -n 's/^\s*DLL Name: //p') && [ -n "$dlls" ] && echo "$dlls" &&
! echo "$dlls" | grep -viE '^(kernel32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$'
]] ${PATCHMAKER_MINGW_OBJDUMP} ${check_exe})
        set_tests_properties(wine.${check_name} PROPERTIES LABELS wine)
    endforeach()
endif()
