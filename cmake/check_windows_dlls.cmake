# Checks that a Windows .exe needs no DLL beyond those every Windows has, so that it runs on a
# stock system without anything shipped beside it. Prints the DLLs it needs.
#
#   cmake [-DOBJDUMP=<objdump>] -DEXE=<file.exe> -P cmake/check_windows_dlls.cmake
#
# OBJDUMP defaults to MinGW-w64's x86_64-w64-mingw32-objdump. Used by tools/build_windows.sh
# and by the Wine suite's tests, so that the list of allowed DLLs is kept here alone.

# The system's own: the kernel, its security calls, the C runtimes and the API sets that
# forward to them.
set(allowed_dlls "^(kernel32|advapi32|msvcrt|ucrtbase|api-ms-win-.*)\\.dll$")

if(NOT EXE)
    message(FATAL_ERROR "usage: cmake -DEXE=<file.exe> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
if(NOT OBJDUMP)
    find_program(OBJDUMP x86_64-w64-mingw32-objdump)
    if(NOT OBJDUMP)
        message(FATAL_ERROR "x86_64-w64-mingw32-objdump not found (g++-mingw-w64-x86-64)")
    endif()
endif()

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${EXE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${headers}")
set(dlls "")
set(extra "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
    string(STRIP "${dll}" dll)
    list(APPEND dlls ${dll})
    string(TOLOWER "${dll}" lower)
    if(NOT lower MATCHES "${allowed_dlls}")
        list(APPEND extra ${dll})
    endif()
endforeach()
list(JOIN dlls " " dlls)
if(NOT dlls)
    message(FATAL_ERROR "${EXE} names no DLL at all: not a Windows program?")
endif()
if(extra)
    list(JOIN extra " " extra)
    message(FATAL_ERROR "${EXE} needs DLLs that Windows does not ship: ${extra}")
endif()
cmake_path(GET EXE FILENAME name)
message(STATUS "${name} needs only: ${dlls}")
