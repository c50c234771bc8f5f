#!/bin/sh
# Fuzzes the patch reader's parsing and verification, or the path list parser, for a while.
#
#   tools/fuzz_reader.sh SECONDS [patch_reader | path_list | ignore_patterns]
#
# Builds the libFuzzer target (patch_reader_fuzz by default, or path_list_fuzz) with clang,
# address and undefined-behaviour sanitizers into build/fuzz, then runs it for SECONDS on a
# working copy of its seed corpus (tests/fuzz/corpus for the reader, tests/fuzz/list_corpus for
# the lists; new inputs go to build/fuzz/<target>-corpus, never into the source tree). A crash
# leaves its input in build/fuzz/ as <target>-crash-*; fix the code, then add the input to the
# seed corpus so that every later run replays it. Exits non-zero when the fuzzer found a problem
# or the build failed. FUZZ_SOURCE_DIR overrides the CMake source directory.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 SECONDS [patch_reader | path_list | ignore_patterns]" >&2
    exit 2
fi
seconds=$1
case ${2:-patch_reader} in
patch_reader) target=patch_reader_fuzz seeds=corpus ;;
path_list) target=path_list_fuzz seeds=list_corpus ;;
ignore_patterns) target=ignore_patterns_fuzz seeds=ignore_corpus ;;
*)
    echo "$0: unknown target \"$2\"; the targets are patch_reader, path_list and ignore_patterns" >&2
    exit 2
    ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
source_dir=${FUZZ_SOURCE_DIR:-$root}
build=$root/build/fuzz

cmake -S "$source_dir" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    -DPATCHMAKER_FUZZ=ON -DPATCHMAKER_TESTS=OFF >/dev/null
cmake --build "$build" --target "$target" -j2

mkdir -p "$build/$target-corpus"
"$build/tests/fuzz/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
    -artifact_prefix="$build/$target-" "$build/$target-corpus" "$root/tests/fuzz/$seeds"
