#!/usr/bin/env bash
# The README's two Quick start commands, for a fresh Debian 12 machine.
#
#   bash tools/quickstart.sh sample   build the tool and run it on the bundled sample folder
#   bash tools/quickstart.sh test     check the formatting, then build and run every test: the
#                                     optimised build with assertions, the sanitizers (whose
#                                     builds are unoptimised), a build that embeds a small path
#                                     list of its own, and the Windows build under Wine when its
#                                     toolchain is present
#
# Missing Debian packages are installed with apt-get when run as root; otherwise the script
# prints the exact install command and stops. Set PATCHMAKER_FUZZ_SECONDS=N to add a short
# fuzz run of the patch reader, one of the path list parser and one of the ignore patterns, N
# seconds each (needs clang).
set -euo pipefail
cd "$(dirname "$0")/.."

base_packages=(cmake ninja-build g++ zlib1g-dev libxxhash-dev)
# python3 runs tools/check_master_paths.py; clang-format, tools/check_format.sh; ccache lets the
# builds that share their flags compile each source once
test_packages=(libgtest-dev python3 clang-format ccache)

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

# stage NAME COMMAND...: runs one stage of the test command, shows its name before and its time
# after, and keeps both, with the tests CTest skipped, for the summary.
stage_lines=()
stage() {
    local name=$1
    shift
    echo
    echo "==== $name"
    local start=$SECONDS log
    log=$(mktemp)
    local status=0
    "$@" 2>&1 | tee "$log" || status=$?
    local seconds=$((SECONDS - start))
    # CTest names each test that did not run as "  NN - Suite.Test (Skipped)".
    local skipped
    skipped=$(grep -E '^[[:space:]]*[0-9]+ - .*\(Skipped\)' "$log" | sed -E 's/^[[:space:]]*[0-9]+ - //; s/ \(Skipped\)$//' || true)
    rm -f "$log"
    local outcome=passed
    if [ "$status" -ne 0 ]; then
        outcome=FAILED
    fi
    if [ -n "$skipped" ]; then
        outcome="$outcome, $(printf '%s\n' "$skipped" | wc -l) skipped: $(printf '%s' "$skipped" | tr '\n' ' ')"
    fi
    stage_lines+=("$(printf '%-28s %5ss  %s' "$name" "$seconds" "$outcome")")
    echo "==== $name: ${seconds}s"
    if [ "$status" -ne 0 ]; then
        summary
        exit "$status"
    fi
}

summary() {
    echo
    echo "Stages (seconds; a skipped test's reason is in its stage's output above):"
    printf '  %s\n' "${stage_lines[@]}"
}

run_tests() {
    need_packages "${base_packages[@]}" "${test_packages[@]}"
    # First, so that a formatting slip fails in seconds, with the command that fixes it.
    stage "formatting" bash tools/check_format.sh
    stage "ci (optimised)" cmake --workflow --preset ci
    stage "asan (address, UB)" cmake --workflow --preset asan
    stage "tsan (threads)" cmake --workflow --preset tsan
    stage "custom-list" cmake --workflow --preset custom-list
    if command -v x86_64-w64-mingw32-g++ >/dev/null && [ -f tools/test_windows.sh ] &&
        dpkg-query -W -f='${Status}' wine64 2>/dev/null | grep -q "ok installed"; then
        stage "windows + wine" bash tools/test_windows.sh
    else
        echo "Skipping the Windows build: install g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64"
        stage_lines+=("$(printf '%-28s %5s   %s' "windows + wine" "-" "skipped: MinGW or Wine missing")")
    fi
    if [ -n "${PATCHMAKER_FUZZ_SECONDS:-}" ] && [ -f tools/fuzz_reader.sh ]; then
        stage "fuzz reader (${PATCHMAKER_FUZZ_SECONDS}s)" \
            bash tools/fuzz_reader.sh "$PATCHMAKER_FUZZ_SECONDS" patch_reader
        stage "fuzz lists (${PATCHMAKER_FUZZ_SECONDS}s)" \
            bash tools/fuzz_reader.sh "$PATCHMAKER_FUZZ_SECONDS" path_list
        stage "fuzz ignore patterns (${PATCHMAKER_FUZZ_SECONDS}s)" \
            bash tools/fuzz_reader.sh "$PATCHMAKER_FUZZ_SECONDS" ignore_patterns
    fi
    summary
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
