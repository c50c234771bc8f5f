#!/usr/bin/env bash
# The benchmark in one command, from anywhere in a clone:
#
#   bash bench/run.sh
#
# Builds the Release tool and the baseline program into build/bench (PATCHMAKER_BENCH=ON),
# generates the working folder under build/bench/work (kept between runs; made again when the
# table, the generator or its settings change), then times with hyperfine, side by side:
#   patchmaker on the folder on every core, the same with PATCHMAKER_THREADS=1, the one-thread
#   floor (one deflate call per file on one reused stream), the one-byte-per-call feeding of
#   zlib, zip -1 -r over the same files, and, in an empty folder, patchmaker against 23,120
#   bare failed opens. Then it measures peak memory with /usr/bin/time -v and prints medians,
#   CPU times, ratios, targets and an estimate for more cores. Results: build/bench/results/.
#
# The commands are timed in rounds, each command a few runs per round, so that a passing load
# on a shared machine spreads over all of them instead of falling on one; the medians are
# taken over the runs of all rounds.
#
# Settings (environment): BENCH_ROUNDS (default 3), BENCH_RUNS (timed runs per packing command
# and round, default 2), BENCH_PROBE_RUNS (per empty-folder command and round, default 40),
# BENCH_SIZE_MB (folder size, default 300), BENCH_SEED (generator seed).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/bench
rounds=${BENCH_ROUNDS:-3}
runs=${BENCH_RUNS:-2}
probe_runs=${BENCH_PROBE_RUNS:-40}
size_mb=${BENCH_SIZE_MB:-300}
seed=${BENCH_SEED:-20240611}

missing=()
for tool in cmake ninja g++ python3 hyperfine; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
    packages=$(printf '%s\n' "${missing[@]}" | sed 's/^ninja$/ninja-build/' | tr '\n' ' ')
    echo "missing: ${missing[*]}; install with: sudo apt-get install -y $packages zlib1g-dev" >&2
    exit 1
fi

echo "== build (Release, PATCHMAKER_BENCH=ON) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPATCHMAKER_BENCH=ON \
    -DPATCHMAKER_TESTS=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null
tool=$build/src/driver/patchmaker
baseline=$build/bench/bench_baseline

work=$build/work
generate=(python3 "$root/bench/make_workdir.py" "$work" --size-mb "$size_mb" --seed "$seed")
if "${generate[@]}" --check; then
    echo "== working folder: $work (cached)"
else
    echo "== generating the working folder: $work"
    "${generate[@]}"
fi
tree=$work/tree
empty=$build/empty
out=$build/out
results=$build/results
rm -rf "$empty" "$out"
mkdir -p "$empty" "$out" "$results"

echo "== machine"
{
    echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
    echo "nproc: $(nproc)"
    echo "kernel: $(uname -r)"
    echo "compiler: $(g++ --version | head -1)"
    echo "hyperfine: $(hyperfine --version)"
    echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$results/machine.txt"

# Every packing command starts from a folder holding only the generated files, and writes
# its output afresh: zip would otherwise update an archive left by the previous run.
outputs="$tree/patch000.dat $tree/00000000.tmp"
pack_commands=(
    --prepare "rm -f $outputs" -n "patchmaker, all cores" "$tool"
    --prepare "rm -f $outputs" -n "patchmaker, one thread" "env PATCHMAKER_THREADS=1 $tool"
    --prepare "rm -f $out/single.out" -n "baseline: one deflate call per file"
    "$baseline single $out/single.out"
    --prepare "rm -f $out/bytewise.out" -n "baseline: one byte per deflate call"
    "$baseline bytewise $out/bytewise.out"
)
if command -v zip >/dev/null; then
    pack_commands+=(--prepare "rm -f $out/files.zip $outputs" -n "zip -1 -r"
        "zip -1 -r -q $out/files.zip .")
else
    echo "note: zip is not installed; its row is skipped (apt-get install zip)"
fi

rm -f "$results"/*.json "$results"/*.md
for round in $(seq "$rounds"); do
    # The first round warms the page cache; later rounds find it warm.
    warmup=$([ "$round" = 1 ] && echo 1 || echo 0)
    echo "== round $round of $rounds, packing: $(wc -l <"$work/files.txt") files, $runs runs each"
    (cd "$tree" && hyperfine -N --warmup "$warmup" --runs "$runs" \
        --export-json "$results/pack-$round.json" "${pack_commands[@]}")
    rm -f $outputs

    echo "== round $round of $rounds, empty folder: 23,120 probes, $probe_runs runs each"
    (cd "$empty" && hyperfine -N --warmup 3 --runs "$probe_runs" \
        --export-json "$results/empty-$round.json" \
        -n "patchmaker, empty folder" "$tool" \
        -n "bare failed opens" "$baseline probe")
done

echo "== peak memory (/usr/bin/time -v), and a check of what was timed"
(cd "$tree" && /usr/bin/time -v "$tool" >"$out/transcript.txt" 2>"$results/time_pack.txt" \
    || { cat "$results/time_pack.txt" >&2; exit 1; })
{
    # The timed programs did the same work: every generated file was added, and one call and
    # one-byte feeding made the same streams, which patchmaker's data region holds byte for byte.
    added=$(sed -n 's/^Succesfully added \([0-9]*\) files$/\1/p' "$out/transcript.txt")
    echo "files added by patchmaker: $added of $(wc -l <"$work/files.txt") generated"
    if cmp -s "$out/single.out" "$out/bytewise.out"; then
        echo "one-byte feeding and one deflate call give identical output: yes"
    else
        echo "one-byte feeding and one deflate call give identical output: NO"
    fi
    cp "$tree/patch000.dat" "$out/all-cores.dat"
    (cd "$tree" && PATCHMAKER_THREADS=1 "$tool" >/dev/null)
    if cmp -s "$tree/patch000.dat" "$out/all-cores.dat"; then
        echo "patchmaker on every core and on one thread give identical patch files: yes"
    else
        echo "patchmaker on every core and on one thread give identical patch files: NO"
    fi
    if cmp -s -n "$(stat -c %s "$out/single.out")" "$tree/patch000.dat" "$out/single.out"; then
        echo "patchmaker's data region equals the baseline's output: yes"
    else
        echo "patchmaker's data region equals the baseline's output: NO"
    fi
} | tee "$results/checks.txt"
rm -f $outputs
rm -f $outputs
(cd "$tree" && PATCHMAKER_THREADS=1 /usr/bin/time -v "$tool" >/dev/null \
    2>"$results/time_pack_one.txt")
rm -f $outputs
(cd "$tree" && /usr/bin/time -v "$baseline" single "$out/single.out" >/dev/null \
    2>"$results/time_baseline.txt")
(cd "$empty" && /usr/bin/time -v "$tool" >/dev/null 2>"$results/time_empty.txt")
rm -f "$out"/*.out "$out"/*.zip "$out"/*.dat
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$results/machine.txt"

python3 "$root/bench/summarize.py" "$results" "$work/files.txt" "$(nproc)" |
    tee "$results/summary.md"
