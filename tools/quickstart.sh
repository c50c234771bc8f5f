#!/usr/bin/env bash
# The README's two Quick start commands, for a fresh Debian 12 machine.
#
#   bash tools/quickstart.sh sample   build the tool and run it on the bundled sample folder
#   bash tools/quickstart.sh test     check the formatting, then build and run every test: the
#                                     Debug build, the optimised build, the sanitizers, a build
#                                     that embeds a small path list of its own, and the Windows
#                                     build under Wine when its toolchain is present
#
# Missing Debian packages are installed with apt-get when run as root; otherwise the script
# prints the exact install command and stops. Set PATCHMAKER_FUZZ_SECONDS=N to add a short
# fuzz run of the patch reader (needs clang).
set -euo pipefail
cd "$(dirname "$0")/.."

base_packages=(cmake ninja-build g++ zlib1g-dev)
# python3 runs tools/check_master_paths.py; clang-format, tools/check_format.sh
test_packages=(libgtest-dev python3 clang-format)

# need_packages PACKAGE...: installs the missing ones as root, else prints the command and exits.
source tools/need_packages.sh

run_sample() {
    need_packages "${base_packages[@]}"
    cmake --workflow --preset release
    # Run in a copy, so the bundled folder stays as it is in git.
    rm -rf build/sample-run
    mkdir -p build/sample-run
    cp -R sample/. build/sample-run/
    (cd build/sample-run && ../release/src/driver/patchmaker) || status=$?
    echo
    echo "Exit status: ${status:-0}; the patch file is build/sample-run/patch000.dat"
    if [ -x build/release/src/reader/patchinfo ]; then
        build/release/src/reader/patchinfo list build/sample-run/patch000.dat
    fi
}

run_tests() {
    need_packages "${base_packages[@]}" "${test_packages[@]}"
    # First, so that a formatting slip fails in seconds, with the command that fixes it.
    bash tools/check_format.sh
    cmake --workflow --preset dev
    cmake --workflow --preset ci
    cmake --workflow --preset asan
    cmake --workflow --preset tsan
    cmake --workflow --preset custom-list
    if command -v x86_64-w64-mingw32-g++ >/dev/null && [ -f tools/test_windows.sh ] &&
        dpkg-query -W -f='${Status}' wine64 2>/dev/null | grep -q "ok installed"; then
        bash tools/test_windows.sh
    else
        echo "Skipping the Windows build: install g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64"
    fi
    if [ -n "${PATCHMAKER_FUZZ_SECONDS:-}" ] && [ -f tools/fuzz_reader.sh ]; then
        bash tools/fuzz_reader.sh "$PATCHMAKER_FUZZ_SECONDS"
    fi
    echo "All tests passed."
}

case "${1:-}" in
sample) run_sample ;;
test) run_tests ;;
*)
    echo "usage: bash tools/quickstart.sh sample|test" >&2
    exit 2
    ;;
esac
