# The Windows build under test: when PATCHMAKER_WINDOWS_EXE names a cross-built patchmaker.exe
# (cmake --preset windows) and a 64-bit Wine loader is found, PATCHMAKER_WINE_SUITE is set and
# the e2e and reader folders add suites that run the .exe files under Wine. All of them carry
# the label "wine": `ctest -L wine` runs them alone.
#
# Wine runs with WINEDEBUG=-all and a private prefix under the build tree, so that nothing
# depends on the user's home. The prefix is made once by the fixture test wine_prefix_setup;
# every Wine test requires it (FIXTURES_REQUIRED wine_prefix), so parallel runs never race to
# create it. The suites pass PATCHMAKER_WINE_ENV to every program they run under Wine.

set(PATCHMAKER_WINDOWS_EXE "" CACHE FILEPATH
    "A cross-built patchmaker.exe to test under Wine; empty for no Wine suite")
set(PATCHMAKER_WINE_SUITE OFF)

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
set(PATCHMAKER_WINE_SUITE ON)

set(PATCHMAKER_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(PATCHMAKER_WINE_ENV WINEPREFIX=${PATCHMAKER_WINEPREFIX} WINEDEBUG=-all)

# The fixture starts a Wine server that stays up until the cleanup test stops it, then creates
# and initialises the prefix (about 10 s and ~700 MB the first time; later runs reuse it). A
# server and its helper processes started by a test's own run would inherit that run's output
# pipes and keep them open for seconds after the program has ended, so they are started here,
# once, with no pipe of CTest's to hold.
add_test(NAME wine_prefix_setup
    COMMAND ${CMAKE_COMMAND} -E env ${PATCHMAKER_WINE_ENV} sh -c [[
mkdir -p "$WINEPREFIX" && "$0" -p </dev/null >/dev/null 2>&1 &&
    "$1" wineboot -i </dev/null >/dev/null 2>&1
]] ${PATCHMAKER_WINESERVER} ${PATCHMAKER_WINE})
add_test(NAME wine_prefix_cleanup
    COMMAND ${CMAKE_COMMAND} -E env ${PATCHMAKER_WINE_ENV} sh -c [["$0" -k || true]]
        ${PATCHMAKER_WINESERVER})
set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix LABELS wine)
set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix LABELS wine)

# Each .exe must run on a stock Windows: any DLL beyond the system's would have to ship with it.
# add_windows_dll_test(<test name> <exe>) registers the check of one .exe.
find_program(PATCHMAKER_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
function(add_windows_dll_test test_name exe)
    if(PATCHMAKER_MINGW_OBJDUMP)
        add_test(NAME ${test_name}
            COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${PATCHMAKER_MINGW_OBJDUMP} -DEXE=${exe}
                    -P ${PROJECT_SOURCE_DIR}/cmake/check_windows_dlls.cmake)
        set_tests_properties(${test_name} PROPERTIES LABELS wine)
    endif()
endfunction()
