#!/usr/bin/env bash
# Builds patchmaker.exe and patchinfo.exe and runs the end-to-end suites against them under
# Wine, with the test that compares patchmaker's transcripts and patch files with the native
# build's, then the zip's drop target "Make patch.bat" under Wine's cmd (tools/test_launcher.sh).
#
#   bash tools/test_windows.sh
#
# The native side is the `wine` preset (build/wine): a Debug build whose only tests are the
# Wine ones. Needs g++-mingw-w64-x86-64, libz-mingw-w64-dev, wine64 and libgtest-dev. The first
# run creates a Wine prefix in build/wine/wineprefix (about 10 s and 700 MB); later runs reuse it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/build_windows.sh
cmake --workflow --preset wine
bash tools/test_launcher.sh
