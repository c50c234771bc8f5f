#!/usr/bin/env bash
# Cross-compiles patchmaker.exe and patchinfo.exe for 64-bit Windows with MinGW-w64 and prints
# where they are.
#
#   bash tools/build_windows.sh
#
# Same as `cmake --workflow --preset windows`, plus a check that each .exe needs no DLL beyond
# those every Windows has (the list is kept in cmake/check_windows_dlls.cmake). Needs the Debian
# packages g++-mingw-w64-x86-64 and libz-mingw-w64-dev.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset windows
echo
for exe in build/windows/src/driver/patchmaker.exe build/windows/src/reader/patchinfo.exe; do
    cmake -DEXE="$exe" -P cmake/check_windows_dlls.cmake
    echo "Built $PWD/$exe"
done
