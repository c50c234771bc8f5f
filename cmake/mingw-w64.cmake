# Cross-compiles the tool for 64-bit Windows with MinGW-w64 on a Debian host
# (packages g++-mingw-w64-x86-64 and libz-mingw-w64-dev). Used by the `windows` preset:
#   cmake --preset windows && cmake --build --preset windows
# The result links everything statically, so patchmaker.exe needs only the DLLs every Windows
# has (KERNEL32, msvcrt).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)

# The posix thread model is the fuller runtime; -static below folds its winpthread in too.
find_program(CMAKE_CXX_COMPILER NAMES ${mingw_triple}-g++-posix ${mingw_triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${mingw_triple}-windres)

# Headers and libraries come from the cross sysroot only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# FindZLIB would otherwise pick the import library libz.dll.a and make zlib1.dll a dependency.
set(ZLIB_USE_STATIC_LIBS ON)

# No libgcc, libstdc++ or winpthread DLL beside the .exe. The image may be loaded at any
# address, above 4 GiB too (ASLR), and its data never runs as code (DEP): protections that cost
# nothing at run time, stated here rather than left to the linker's defaults.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--dynamicbase,--nxcompat,--high-entropy-va")
