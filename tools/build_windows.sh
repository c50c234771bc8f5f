#!/usr/bin/env bash
# Cross-compiles patchmaker.exe for 64-bit Windows with MinGW-w64 and prints where it is.
#
#   bash tools/build_windows.sh
#
# Same as `cmake --workflow --preset windows`, plus a check that the .exe needs no DLL beyond
# those every Windows has. Needs the Debian packages g++-mingw-w64-x86-64 and
# libz-mingw-w64-dev.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset windows
exe=build/windows/src/driver/patchmaker.exe

# A DLL outside this list would have to be shipped beside the .exe.
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
extra=$(printf '%s\n' "$dlls" | grep -viE '^(kernel32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$' || true)
if [ -n "$extra" ]; then
    echo "patchmaker.exe needs DLLs that Windows does not ship: $extra" >&2
    exit 1
fi

echo
echo "Built $PWD/$exe (needs only: $(echo $dlls))"
