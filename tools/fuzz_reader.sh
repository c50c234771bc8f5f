#!/bin/sh
# Fuzzes the patch reader's parsing and verification for a while.
#
#   tools/fuzz_reader.sh SECONDS
#
# Builds the libFuzzer target with clang, address and undefined-behaviour sanitizers into
# build/fuzz, then runs it for SECONDS on a working copy of the seed corpus in
# tests/fuzz/corpus (new inputs go to build/fuzz/corpus, never into the source tree). A crash
# leaves its input in build/fuzz/ as crash-*; fix the reader, then add the input to
# tests/fuzz/corpus so that every later run replays it. Exits non-zero when the fuzzer found a
# problem or the build failed. FUZZ_SOURCE_DIR overrides the CMake source directory.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 SECONDS" >&2
    exit 2
fi
seconds=$1
root=$(cd "$(dirname "$0")/.." && pwd)
source_dir=${FUZZ_SOURCE_DIR:-$root}
build=$root/build/fuzz

cmake -S "$source_dir" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    -DPATCHMAKER_FUZZ=ON -DPATCHMAKER_TESTS=OFF >/dev/null
cmake --build "$build" --target patch_reader_fuzz -j2

mkdir -p "$build/corpus"
"$build/tests/fuzz/patch_reader_fuzz" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
    -artifact_prefix="$build/" "$build/corpus" "$root/tests/fuzz/corpus"
